// The library's dialogs, recycle bin and right-click menu, built on the component library; the page loads this
// module the first time one of them is wanted, so the shelf itself paints without the library.
import { Button, Drawer, Form, Input, InputNumber, Menu, Modal, Popconfirm, Select, Slider, Spin, Tag } from 'antd';
import { useEffect, useState } from 'react';
import { useNavigate } from '../../lib/router';
import { aiApi, dialogApi, projectApi, reportError } from '../../api';
import type { Project } from '../../api/types';
import { KitTheme } from '../../kit';
import { CONTENT_TYPES, DEFAULT_CONTENT_TYPE } from '../../lib/contentTypes';
import { message, modal } from '../../lib/feedback';
import { chosenPaths, lastSegment } from '../../lib/paths';
import { VirtualRows } from '../../components/VirtualRows';
import { useBusyStore } from '../../store/busy';
import { useProjectStore } from '../../store/project';
import { withRestored } from './shelf';
import { CoverPlaceholder } from './WorkGrid';
import {
  blurbFill,
  coverPrompt,
  DEFAULT_BGM_VOLUME,
  effectiveType,
  genreField,
  NEW_WORK_GENRE,
  NEW_WORK_STATUS,
  STATUSES,
  workInput,
  type WorkForm,
} from './workForm';

// The dialog's target: a work being edited, "new" while creating, none when closed.
export type WorkTarget = Project | 'new' | null;
export interface MenuAt {
  project: Project;
  x: number;
  y: number;
}

export interface LibraryLayerProps {
  dialog: WorkTarget;
  binOpen: boolean;
  menu: MenuAt | null;
  closeDialog: () => void;
  closeBin: () => void;
  closeMenu: () => void;
  editWork: (p: Project) => void;
  openWork: (p: Project, route: string) => void;
  reload: () => Promise<void>;
  // Changes the shelf in place (a work back from the recycle bin); the page loads its list again instead while
  // a search is shown, whose matching is the back end's.
  changeShelf: (change: (list: Project[]) => Project[]) => void;
}

// What a background cover generation needs when it ends, which may be after the dialog or the page is gone:
// the work whose edit dialog is open (with the way to show its new cover) and the shelf's reload.
const live: {
  editingId: number | null;
  showCover: ((url: string) => void) | null;
  reload: (() => Promise<void>) | null;
} = { editingId: null, showCover: null, reload: null };

const coverBusyKey = (id: number) => `library.cover:${id}`;
// Each generation has its loading message of its own: covers of several works may be made at once, and the
// first to end must not close the message of one still running.
let coverRuns = 0;

async function generateCover(projectId: number, prompt: string): Promise<void> {
  const busy = useBusyStore.getState();
  busy.begin(coverBusyKey(projectId));
  const loadingKey = `library.cover.loading:${++coverRuns}`;
  message().open({ key: loadingKey, type: 'loading', content: 'AI 封面生成中，可继续操作其他功能…', duration: 0 });
  try {
    await projectApi.generateCover(projectId, prompt.trim() || undefined);
    message().destroy(loadingKey);
    if (live.editingId === projectId && live.showCover) {
      const show = live.showCover;
      await projectApi.readCover(projectId).then(show, () => {});
    }
    message().success('AI 封面已生成');
    void live.reload?.();
  } catch (e) {
    message().destroy(loadingKey);
    reportError(e);
  } finally {
    busy.end(coverBusyKey(projectId));
  }
}

async function pickOne(name: string, extensions: string[]): Promise<string | null> {
  const paths = chosenPaths(await dialogApi.open({ multiple: false, filters: [{ name, extensions }] }));
  return paths[0] ?? null;
}

function CoverBlock({ project, reload, openPrompt }: { project: Project; reload: () => void; openPrompt: () => void }) {
  const [cover, setCover] = useState<string | null>(null);
  const [uploading, setUploading] = useState(false);
  const generating = useBusyStore((s) => !!s.active[coverBusyKey(project.id)]);

  useEffect(() => {
    let on = true;
    live.editingId = project.id;
    live.showCover = (url) => on && setCover(url);
    if (project.cover_path) projectApi.readCover(project.id).then((url) => on && setCover(url), () => {});
    return () => {
      on = false;
      live.editingId = null;
      live.showCover = null;
    };
  }, [project.id]);

  const upload = async () => {
    try {
      const path = await pickOne('封面图片', ['png', 'jpg', 'jpeg', 'webp']);
      if (!path) return;
      setUploading(true);
      await projectApi.importCover(project.id, path);
      setCover(await projectApi.readCover(project.id));
      message().success('封面已更新');
      reload();
    } catch (e) {
      reportError(e);
    } finally {
      setUploading(false);
    }
  };

  const clear = async () => {
    try {
      await projectApi.clearCover(project.id);
      setCover(null);
      message().success('已恢复默认封面');
      reload();
    } catch (e) {
      reportError(e);
    }
  };

  return (
    <div className="dialog-block cover-block">
      {cover ? (
        // A stored file that is no picture the page can show falls back to the gradient.
        <img className="cover-preview" src={cover} alt="" onError={() => setCover(null)} />
      ) : (
        <CoverPlaceholder id={project.id} className="cover-preview" />
      )}
      <div className="dialog-block-body">
        <div className="dialog-block-label">封面</div>
        <div className="dialog-block-actions">
          <Button size="small" loading={uploading} onClick={upload}>
            上传
          </Button>
          <Button size="small" loading={generating} onClick={openPrompt}>
            AI 生成
          </Button>
          {cover && (
            <Button size="small" type="text" danger onClick={clear}>
              清除
            </Button>
          )}
        </div>
      </div>
    </div>
  );
}

function BgmBlock({ project, reload }: { project: Project; reload: () => void }) {
  const [name, setName] = useState(project.bgm_path ? lastSegment(project.bgm_path) : '');
  const [volume, setVolume] = useState(project.bgm_volume ?? DEFAULT_BGM_VOLUME);
  const [busy, setBusy] = useState(false);

  const choose = async () => {
    try {
      const path = await pickOne('背景音乐', ['mp3', 'wav', 'm4a', 'aac', 'flac', 'ogg']);
      if (!path) return;
      setBusy(true);
      await projectApi.importBgm(project.id, path);
      setName(lastSegment(path));
      message().success('背景音乐已设置');
      reload();
    } catch (e) {
      reportError(e);
    } finally {
      setBusy(false);
    }
  };

  const clear = async () => {
    try {
      await projectApi.clearBgm(project.id);
      setName('');
      message().success('已清除背景音乐');
      reload();
    } catch (e) {
      reportError(e);
    }
  };

  const commitVolume = async (value: number) => {
    try {
      await projectApi.setBgmVolume(project.id, value);
      reload();
    } catch (e) {
      reportError(e);
    }
  };

  return (
    <div className="dialog-block bgm-block">
      <div className="dialog-block-label">背景音乐（成片 / 剪映导出时全片铺底，靠连续背景音掩盖镜头切点）</div>
      <div className="dialog-block-actions">
        <Button size="small" loading={busy} onClick={choose}>
          {name ? '更换' : '选择音乐'}
        </Button>
        {name && (
          <>
            <span className="bgm-name" title={name}>
              {name}
            </span>
            <Button size="small" type="text" danger onClick={clear}>
              清除
            </Button>
          </>
        )}
      </div>
      {name && (
        <div className="bgm-volume">
          <span>音量</span>
          <Slider
            min={0}
            max={1}
            step={0.05}
            value={volume}
            onChange={setVolume}
            onChangeComplete={commitVolume}
            tooltip={{ formatter: (v) => `${Math.round((v ?? 0) * 100)}%` }}
          />
        </div>
      )}
    </div>
  );
}

interface WorkDialogProps {
  target: WorkTarget;
  close: () => void;
  reload: () => Promise<void>;
}

// Every opening gets a dialog (and a form) of its own. A form kept from an earlier opening would keep that
// opening's values: a second work's dialog would show the first work's title, and a renamed work its old name.
function WorkDialog(props: WorkDialogProps) {
  const [openings, setOpenings] = useState(0);
  const [prev, setPrev] = useState<WorkTarget>(props.target);
  if (props.target !== prev) {
    setPrev(props.target);
    if (props.target !== null) setOpenings((n) => n + 1);
  }
  return <WorkDialogView key={openings} {...props} />;
}

function WorkDialogView({ target, close, reload }: WorkDialogProps) {
  const navigate = useNavigate();
  const [form] = Form.useForm<WorkForm>();
  // While the dialog closes it keeps showing what it showed.
  const [last, setLast] = useState<WorkTarget>(target);
  if (target !== null && target !== last) setLast(target);
  const shown = target ?? last;
  const project = shown && shown !== 'new' ? shown : null;
  const creating = shown === 'new';
  const chosenType = Form.useWatch('content_type', form);
  const type = effectiveType(project, chosenType);
  const genre = genreField(type);
  const [saving, setSaving] = useState(false);
  const [suggesting, setSuggesting] = useState(false);
  const [promptOpen, setPromptOpen] = useState(false);
  const [prompt, setPrompt] = useState('');
  const refresh = () => void reload();

  const save = async () => {
    let values: WorkForm;
    try {
      values = await form.validateFields();
    } catch {
      return;
    }
    setSaving(true);
    try {
      const input = workInput(values, creating, type);
      if (project) {
        await projectApi.update(project.id, input);
        message().success('已保存');
        close();
        refresh();
      } else {
        const id = await projectApi.create(input);
        message().success('作品已创建');
        close();
        refresh();
        useProjectStore.getState().setCurrentProject(await projectApi.get(id));
        navigate('/workspace');
      }
    } catch (e) {
      reportError(e);
    } finally {
      setSaving(false);
    }
  };

  const suggest = async () => {
    if (!project) return;
    setSuggesting(true);
    try {
      const fill = blurbFill(await aiApi.suggestBlurb({ project_id: project.id }));
      if (Object.keys(fill).length === 0) {
        message().warning('AI 没有产出可填内容');
      } else {
        form.setFieldsValue(fill);
        message().success('AI 已填入题材 / 简介 / 书名建议，请审阅后保存');
      }
    } catch (e) {
      reportError(e);
    } finally {
      setSuggesting(false);
    }
  };

  const openPrompt = () => {
    setPrompt(coverPrompt(form.getFieldsValue(['title', 'genre', 'summary'])));
    setPromptOpen(true);
  };

  const startCover = () => {
    if (!project) return;
    setPromptOpen(false);
    void generateCover(project.id, prompt);
  };

  // A work without a goal (0) shows the empty field with its example.
  const initial: WorkForm = project
    ? { title: project.title, genre: project.genre, status: project.status, word_goal: project.word_goal || null, summary: project.summary }
    : { content_type: DEFAULT_CONTENT_TYPE, title: '', genre: NEW_WORK_GENRE, status: NEW_WORK_STATUS };

  return (
    <>
      <Modal
        open={target !== null}
        title={creating ? '新建作品' : '编辑作品'}
        okText={creating ? '创建并开始写作' : '保存'}
        cancelText="取消"
        confirmLoading={saving}
        onOk={save}
        onCancel={close}
        destroyOnHidden
        width={560}
      >
        <Form key={project ? project.id : 'new'} form={form} layout="vertical" initialValues={initial} preserve={false}>
          {project && <CoverBlock project={project} reload={refresh} openPrompt={openPrompt} />}
          {project && <BgmBlock project={project} reload={refresh} />}
          {project && (
            <div className="dialog-block suggest-block">
              <Button loading={suggesting} onClick={suggest}>
                AI 完善
              </Button>
              <span className="dialog-hint">据正文生成 题材 / 简介 / 书名建议，填入下方供你改</span>
            </div>
          )}
          {creating && (
            <Form.Item name="content_type" label="内容类型" tooltip="决定选题 / 大纲 / 续写等 AI 的创作模式；创建后不可更改">
              <Select options={CONTENT_TYPES.map((t) => ({ value: t.id, label: `${t.label} · ${t.desc}` }))} />
            </Form.Item>
          )}
          <Form.Item
            name="title"
            label="书名"
            rules={[
              { required: true, whitespace: true, message: '请输入书名' },
              { max: 60, message: '书名最多 60 个字' },
            ]}
          >
            <Input placeholder="给你的作品起个名字" maxLength={60} />
          </Form.Item>
          <div className="dialog-row">
            <Form.Item name="genre" label={genre.label}>
              <Select options={genre.genres.map((g) => ({ value: g, label: g }))} />
            </Form.Item>
            <Form.Item name="status" label="状态">
              <Select options={STATUSES.map((s) => ({ value: s, label: s }))} />
            </Form.Item>
          </div>
          {type === 'novel' && (
            <Form.Item name="word_goal" label="字数目标" tooltip="可选，单位：字">
              <InputNumber min={0} step={10000} placeholder="如 1000000" style={{ width: '100%' }} />
            </Form.Item>
          )}
          <Form.Item name="summary" label="一句话简介" rules={[{ max: 200, message: '简介最多 200 个字' }]}>
            <Input.TextArea rows={3} maxLength={200} placeholder="用一句话概括你的故事…" />
          </Form.Item>
        </Form>
      </Modal>
      <Modal
        open={promptOpen}
        title="AI 生成封面"
        okText="生成"
        cancelText="取消"
        mask={{ closable: false }}
        onOk={startCover}
        onCancel={() => setPromptOpen(false)}
      >
        <p className="dialog-hint">
          需先在 设置 → 生图 配好图像供应商。竖版封面，画面不含文字。 点「生成」后在后台出图，不阻塞界面，可继续操作，完成后自动更新封面。
        </p>
        <Input.TextArea rows={4} value={prompt} onChange={(e) => setPrompt(e.target.value)} placeholder="封面提示词，可编辑" />
      </Modal>
    </>
  );
}

type Busy = Record<number, true>;

// Every row of the bin is this tall: only the rows in view are drawn, so thousands of deleted works open at once.
const BIN_ROW_HEIGHT = 70;

// What the bin tells the page after a row's call: a restored work (back on the shelf) or a purged one.
export type BinChange = { restored: Project } | { purged: number };

export function RecycleBinDrawer({ open, close, changed }: { open: boolean; close: () => void; changed: (c: BinChange) => void }) {
  const [rows, setRows] = useState<Project[]>([]);
  const [loading, setLoading] = useState(false);
  const [busy, setBusy] = useState<Busy>({});

  useEffect(() => {
    if (!open) return;
    let on = true;
    setLoading(true);
    projectApi
      .listDeleted()
      .then((r) => on && setRows(r), reportError)
      .finally(() => on && setLoading(false));
    return () => {
      on = false;
    };
  }, [open]);

  // A row's call changes that row only: it leaves the bin, and the rest of the list stays as loaded.
  const act = async (p: Project, call: (id: number) => Promise<unknown>, done: string, change: () => Promise<BinChange>) => {
    setBusy((b) => ({ ...b, [p.id]: true }));
    try {
      await call(p.id);
      message().success(done);
      setRows((all) => all.filter((r) => r.id !== p.id));
      changed(await change());
    } catch (e) {
      reportError(e);
    } finally {
      setBusy(({ [p.id]: _, ...rest }) => rest);
    }
  };
  const restore = (p: Project) =>
    act(p, projectApi.restore, `已恢复「${p.title}」`, async () => ({ restored: await projectApi.get(p.id) }));
  const purge = (p: Project) => act(p, projectApi.hardDelete, `已永久删除「${p.title}」`, async () => ({ purged: p.id }));

  const row = (i: number) => {
    const p = rows[i];
    return (
      <div className="bin-row" data-id={p.id}>
        <div className="bin-row-text">
          <div className="bin-title">
            <span className="bin-title-text">{p.title}</span>
            {p.genre && <Tag>{p.genre}</Tag>}
          </div>
          <div className="bin-meta">
            {p.chapter_count} 章 · {p.word_count} 字
          </div>
        </div>
        <Button size="small" loading={!!busy[p.id]} onClick={() => restore(p)}>
          恢复
        </Button>
        <Popconfirm
          title="永久删除？"
          description="不可恢复，将一并清除该作品的全部章节/设定/分镜/媒体任务。"
          okText="永久删除"
          okButtonProps={{ danger: true }}
          cancelText="取消"
          onConfirm={() => purge(p)}
        >
          <Button size="small" danger loading={!!busy[p.id]}>
            永久删除
          </Button>
        </Popconfirm>
      </div>
    );
  };

  return (
    <Drawer open={open} onClose={close} title="回收站" placement="right" size={420} classNames={{ body: 'bin-body' }}>
      <p className="bin-note">
        已删除的作品在此恢复或永久删除。永久删除<b>不可恢复</b>，会一并清除其章节、设定、分镜与媒体任务。
      </p>
      <Spin spinning={loading} wrapperClassName="bin-spin">
        {rows.length === 0 && !loading ? (
          <div className="bin-empty">回收站是空的</div>
        ) : (
          <VirtualRows
            className="bin-list"
            count={rows.length}
            rowHeight={binRowHeight}
            rowKey={(i) => rows[i].id}
            renderRow={row}
          />
        )}
      </Spin>
    </Drawer>
  );
}

const binRowHeight = () => BIN_ROW_HEIGHT;

function confirmDelete(p: Project, reload: () => Promise<void>) {
  modal().confirm({
    title: `删除作品「${p.title}」？`,
    content: '将移入回收站（软删除），其章节与设定一并隐藏。',
    okText: '删除',
    okButtonProps: { danger: true },
    cancelText: '取消',
    onOk: async () => {
      try {
        await projectApi.delete(p.id);
        const store = useProjectStore.getState();
        if (store.currentProjectId === p.id) store.clearCurrentProject();
        message().success('已删除');
        void reload();
      } catch (e) {
        reportError(e);
      }
    },
  });
}

const MENU_WIDTH = 160;
const MENU_HEIGHT = 230;

function CardMenu({ at, close, act }: { at: MenuAt; close: () => void; act: (key: string) => void }) {
  useEffect(() => {
    const onKey = (e: KeyboardEvent) => e.key === 'Escape' && close();
    window.addEventListener('keydown', onKey);
    return () => window.removeEventListener('keydown', onKey);
  }, [close]);
  const left = Math.max(0, Math.min(at.x, window.innerWidth - MENU_WIDTH));
  const top = Math.max(0, Math.min(at.y, window.innerHeight - MENU_HEIGHT));
  return (
    <>
      <div
        className="menu-backdrop"
        onMouseDown={close}
        onContextMenu={(e) => {
          e.preventDefault();
          close();
        }}
      />
      <div className="card-menu" style={{ left, top, width: MENU_WIDTH }}>
        <Menu
          selectable={false}
          onClick={({ key }) => act(key)}
          items={[
            { key: 'open', label: '打开写作' },
            { key: 'bible', label: '设定集' },
            { key: 'edit', label: '编辑信息' },
            { key: 'export', label: '导出' },
            { type: 'divider' },
            { key: 'delete', label: '删除', danger: true },
          ]}
        />
      </div>
    </>
  );
}

export function LibraryLayer(props: LibraryLayerProps) {
  const { menu, closeMenu, reload } = props;

  useEffect(() => {
    live.reload = reload;
    return () => {
      if (live.reload === reload) live.reload = null;
    };
  }, [reload]);

  const act = (key: string) => {
    if (!menu) return;
    const p = menu.project;
    closeMenu();
    if (key === 'open') props.openWork(p, '/workspace');
    else if (key === 'bible') props.openWork(p, '/story-bible');
    else if (key === 'edit') props.editWork(p);
    else if (key === 'export') props.openWork(p, '/import-export');
    else if (key === 'delete') confirmDelete(p, reload);
  };

  return (
    <KitTheme>
      <WorkDialog target={props.dialog} close={props.closeDialog} reload={reload} />
      <RecycleBinDrawer
        open={props.binOpen}
        close={props.closeBin}
        changed={(c) => 'restored' in c && props.changeShelf((list) => withRestored(list, c.restored))}
      />
      {menu && <CardMenu at={menu} close={closeMenu} act={act} />}
    </KitTheme>
  );
}
