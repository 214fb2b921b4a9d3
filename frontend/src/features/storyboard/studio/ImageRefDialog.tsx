// "出图" of the studio: the composed prompt (editable) with the references the back end adds, up to three other
// shots' pictures and up to three pictures of the user's own as extra references.
import { PlusOutlined } from '@ant-design/icons';
import { Button } from 'antd';
import { useEffect, useRef, useState } from 'react';
import { dialogApi, reportError, storyboardApi, type ShotImagePreview, type StoryboardShot } from '../../../api';
import { message } from '../../../lib/feedback';
import { chosenPaths } from '../../../lib/paths';
import { hasImage } from '../model';
import { ImagePromptFields, ParamsDialog } from '../shotDialogFields';

export const MAX_EXTRA_REFS = 3;
const IMAGE_FILTER = { name: '图片', extensions: ['png', 'jpg', 'jpeg', 'webp', 'gif'] };

export interface ImageRequest {
  prompt: string;
  refShotIds: number[];
  refPaths: string[];
}

interface Props {
  shot: StoryboardShot;
  shots: readonly StoryboardShot[];
  // Other shots' pictures read so far, by shot id (kept by the inspector while it lives).
  thumbs: Map<number, string>;
  // Changes each time the dialog is opened; null while it is closed.
  openToken: number | null;
  onClose: () => void;
  onStart: (request: ImageRequest) => void;
}

type Loaded = { preview: ShotImagePreview; prompt: string } | null;

export function ImageRefDialog({ shot, shots, thumbs, openToken, onClose, onStart }: Props) {
  const open = openToken !== null;
  const [loaded, setLoaded] = useState<Loaded>(null);
  const [chosen, setChosen] = useState<number[]>([]);
  const [custom, setCustom] = useState<{ path: string; url: string }[]>([]);
  const [, redraw] = useState(0);
  const reading = useRef(false);
  const alive = useRef(true);
  useEffect(() => {
    alive.current = true;
    return () => {
      alive.current = false;
    };
  }, []);

  // Fresh values at each opening, then the preview.
  useEffect(() => {
    if (openToken === null) return;
    let live = true;
    setLoaded(null);
    setChosen([]);
    setCustom([]);
    storyboardApi.previewShotImage(shot.id).then(
      (preview) => live && setLoaded({ preview, prompt: preview.prompt }),
      (e) => {
        if (!live) return;
        reportError(e, { dialogs: false });
        onClose();
      },
    );
    return () => {
      live = false;
    };
    // Only a new opening reads the preview again.
  }, [openToken]);

  const others = shots.filter((s) => s.id !== shot.id && hasImage(s));

  // The other shots' pictures, one after another while the dialog is open.
  useEffect(() => {
    if (!open || reading.current) return;
    const next = others.find((s) => !thumbs.has(s.id));
    if (!next) return;
    reading.current = true;
    storyboardApi
      .readShotImage(next.id)
      .then(
        (url) => thumbs.set(next.id, url),
        () => thumbs.set(next.id, ''),
      )
      .finally(() => {
        reading.current = false;
        if (alive.current) redraw((n) => n + 1);
      });
  });

  const toggle = (id: number) => {
    if (chosen.includes(id)) return setChosen(chosen.filter((x) => x !== id));
    if (chosen.length >= MAX_EXTRA_REFS) {
      message().warning('额外参考镜最多选 3 个');
      return;
    }
    setChosen([...chosen, id]);
  };

  const upload = async () => {
    if (custom.length >= MAX_EXTRA_REFS) {
      message().warning('自定义参考图最多 3 张');
      return;
    }
    let paths: string[];
    try {
      paths = chosenPaths(await dialogApi.open({ multiple: true, filters: [IMAGE_FILTER] }));
    } catch (e) {
      reportError(e, { dialogs: false });
      return;
    }
    const added: { path: string; url: string }[] = [];
    for (const path of paths.slice(0, MAX_EXTRA_REFS - custom.length)) {
      try {
        added.push({ path, url: await storyboardApi.readImageFileAsDataUrl(path) });
      } catch (e) {
        reportError(e, { dialogs: false });
      }
    }
    setCustom((c) => [...c, ...added].slice(0, MAX_EXTRA_REFS));
  };

  return (
    <ParamsDialog
      open={open}
      title="出图 · 确认提交参数"
      okText="开始出图"
      width={680}
      waiting={!loaded}
      onOk={() => loaded && onStart({ prompt: loaded.prompt, refShotIds: chosen, refPaths: custom.map((c) => c.path) })}
      onCancel={onClose}
    >
      {loaded ? (
        <div className="shot-image-dialog studio-image-dialog">
          <ImagePromptFields
            preview={loaded.preview}
            prompt={loaded.prompt}
            onPrompt={(prompt) => setLoaded((d) => (d ? { ...d, prompt } : d))}
            negativeWhenBlank={false}
          />
          {others.length > 0 ? (
            <>
              <div className="shot-dialog-label">额外参考镜（可选 · 点图勾选，最多 3 个 · 锁姿势/服装/道具/光线）</div>
              <div className="studio-ref-grid">
                {others.map((s) => {
                  const url = thumbs.get(s.id);
                  const tip = `镜 ${s.shot_no}${s.scene.trim() ? ` · ${s.scene}` : ''}`;
                  return (
                    <button
                      type="button"
                      key={s.id}
                      className={`studio-ref${chosen.includes(s.id) ? ' is-chosen' : ''}`}
                      title={tip}
                      aria-label={tip}
                      aria-pressed={chosen.includes(s.id)}
                      onClick={() => toggle(s.id)}
                    >
                      {url === undefined ? <span className="studio-muted">加载中…</span> : url ? <img src={url} alt={`镜${s.shot_no}`} /> : null}
                      <span className="studio-ref-caption">镜{s.shot_no}</span>
                    </button>
                  );
                })}
              </div>
            </>
          ) : null}
          <div className="shot-dialog-label">自定义参考图（可选 · 上传本机图片，最多 3 张）</div>
          <div className="studio-ref-grid">
            {custom.map((c, i) => (
              <div key={`${c.path}:${i}`} className="studio-ref">
                <img src={c.url} alt={`自定义参考图${i + 1}`} />
                <Button size="small" type="link" onClick={() => setCustom(custom.filter((_, j) => j !== i))}>
                  移除
                </Button>
              </div>
            ))}
            {custom.length < MAX_EXTRA_REFS ? (
              <button type="button" className="studio-ref studio-ref-upload" onClick={() => void upload()}>
                <PlusOutlined />
                <span>上传</span>
              </button>
            ) : null}
          </div>
        </div>
      ) : null}
    </ParamsDialog>
  );
}
