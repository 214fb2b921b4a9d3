// What a chapter's storyboard goes out as: the film file, a draft folder for the Jianying editor (and where that
// editor keeps its drafts), the comic strip and the script. Each asks where to write through the shell's save
// dialog; cancelling a dialog ends the action without a word.
import { DownOutlined } from '@ant-design/icons';
import { Button, Dropdown } from 'antd';
import { useNavigate } from '../../lib/router';
import {
  configApi,
  dialogApi,
  mediaApi,
  reportError,
  storyboardApi,
  type NavigateFn,
} from '../../api';
import { message, modal } from '../../lib/feedback';
import { EXPORT_MENU, type Layout } from './model';

// "本章成片.mp4" (list layout) or "成片.mp4" (studio inspector); then the film copied there.
export async function exportChapterFilm(chapterId: number, fileName: string): Promise<void> {
  try {
    const dest = await dialogApi.save({ defaultPath: fileName, filters: [{ name: 'MP4', extensions: ['mp4'] }] });
    if (!dest) return;
    await mediaApi.exportChapterFilm(chapterId, dest);
    message().success('成片已导出');
  } catch (e) {
    reportError(e, { dialogs: false });
  }
}

const DRAFT_TOAST = 'jianying-draft';

export interface DraftExportOptions {
  layout: Layout;
  // The toolbars open the provider-missing dialog; the inspector shows plain errors.
  navigate?: NavigateFn;
}

// Writes the chapter as a Jianying draft folder under the editor's draft folder and says what went in.
export async function exportJianyingDraft(chapterId: number, { layout, navigate }: DraftExportOptions): Promise<void> {
  message().open({ key: DRAFT_TOAST, type: 'loading', content: '正在生成剪映草稿…', duration: 0 });
  try {
    const r = await mediaApi.exportChapterJianyingDraft(chapterId);
    message().destroy(DRAFT_TOAST);
    modal().success({
      title: '剪映草稿已生成',
      width: 520,
      content: (
        <div className="jianying-result">
          <p>
            草稿名：<b>{r.draftName}</b>
          </p>
          <p>
            已纳入 <b>{r.included}</b>/{r.total} 个分镜
            {layout === 'list' && r.included < r.total ? '（未出图的已跳过，出完再导会覆盖更新）' : null}
          </p>
          {layout === 'list' ? (
            <p>
              打开剪映即可在草稿箱看到；若剪映正开着，返回草稿箱或重启剪映刷新。
              图片按配音时长停留，图 / 配音 / 字幕三轨分离，可自由改时长、换图、改字幕、加转场 / BGM。
            </p>
          ) : null}
          <p className="jianying-path">位置：{r.draftPath}</p>
        </div>
      ),
    });
  } catch (e) {
    message().destroy(DRAFT_TOAST);
    if (navigate) reportError(e, { navigate });
    else reportError(e, { dialogs: false });
  }
}

// Asks for the editor's draft folder and keeps it for the next draft exports.
export async function setJianyingDraftFolder(layout: Layout): Promise<void> {
  try {
    const answer = await dialogApi.open({
      directory: true,
      multiple: false,
      title: layout === 'list' ? '选择剪映草稿目录（剪映『设置 → 草稿位置』里的那个路径）' : '选择剪映草稿目录',
    });
    const dir = Array.isArray(answer) ? answer[0] : answer;
    if (!dir) return;
    await configApi.set('jianying_drafts_dir', dir);
    message().success('已设置剪映草稿目录，下次导出剪映草稿将写入这里');
  } catch (e) {
    reportError(e, { dialogs: false });
  }
}

// The comic strip as one long PNG.
export async function exportComicStrip(chapterId: number): Promise<void> {
  try {
    const dest = await dialogApi.save({ defaultPath: '条漫.png', filters: [{ name: 'PNG', extensions: ['png'] }] });
    if (!dest) return;
    await storyboardApi.exportZoriv(chapterId, dest);
    message().success('条漫长图已导出');
  } catch (e) {
    reportError(e, { dialogs: false });
  }
}

export type ScriptFormat = 'md' | 'txt' | 'json';

// The storyboard script as Markdown, plain text or JSON.
export async function exportScript(chapterId: number, format: ScriptFormat): Promise<void> {
  try {
    const dest = await dialogApi.save({
      defaultPath: `分镜脚本.${format}`,
      filters: [{ name: format.toUpperCase(), extensions: [format] }],
    });
    if (!dest) return;
    await storyboardApi.export(chapterId, format, dest);
    message().success('分镜已导出');
  } catch (e) {
    reportError(e, { dialogs: false });
  }
}

export interface ExportMenuProps {
  chapterId: number | null;
  // The number of shots on screen now: every export but the draft folder needs shots.
  shotCount: () => number;
  layout: Layout;
  // The button's text (" 导出" in the studio toolbar).
  label?: string;
  disabled?: boolean;
}

// The toolbar's export menu.
export function ExportMenu({ chapterId, shotCount, layout, label = '导出', disabled }: ExportMenuProps) {
  const navigate = useNavigate();
  const onPick = (key: string) => {
    if (chapterId === null) return;
    if (key === 'set-jy-dir') {
      void setJianyingDraftFolder(layout);
      return;
    }
    if (shotCount() === 0) {
      message().warning('本章还没有分镜');
      return;
    }
    if (key === 'jianying') void exportJianyingDraft(chapterId, { layout, navigate });
    else if (key === 'zoriv') void exportComicStrip(chapterId);
    else if (key === 'md' || key === 'txt' || key === 'json') void exportScript(chapterId, key);
  };
  const items = EXPORT_MENU.map((m, i) => (m ? { key: m.key, label: m.label } : { type: 'divider' as const, key: `divider-${i}` }));
  return (
    <Dropdown menu={{ items, onClick: ({ key }) => onPick(key) }} trigger={['click']} disabled={disabled || chapterId === null}>
      <Button size="small" className="film-export-menu">
        {label} <DownOutlined />
      </Button>
    </Dropdown>
  );
}
