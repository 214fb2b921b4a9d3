// The open chapter's versions: save one, compare one with the text being edited, roll back to it, delete it.
import { DeleteOutlined } from '@ant-design/icons';
import { Button, Drawer, Empty, Spin, Tooltip } from 'antd';
import { useCallback, useEffect, useState } from 'react';
import { chapterApi, reportError } from '../../api';
import type { ChapterVersion, ChapterVersionMeta } from '../../api/types';
import { message, modal } from '../../lib/feedback';
import { versionBadge } from './model';

interface Props {
  open: boolean;
  chapterId: number | null;
  // The editor's current text.
  currentText: () => string;
  onClose: () => void;
  // Pending edits are stored before a version is taken or rolled back to.
  flush: () => Promise<boolean>;
  // After a rollback: the page reloads the open chapter and the list.
  onRestored: () => Promise<void>;
}

export function ChapterVersionsDrawer({ open, chapterId, currentText, onClose, flush, onRestored }: Props) {
  const [versions, setVersions] = useState<ChapterVersionMeta[]>([]);
  const [loading, setLoading] = useState(false);
  const [selected, setSelected] = useState<ChapterVersion | null>(null);

  const load = useCallback(async () => {
    if (chapterId === null) {
      setVersions([]);
      return;
    }
    setLoading(true);
    try {
      setVersions(await chapterApi.listVersions(chapterId));
    } catch (e) {
      reportError(e);
    } finally {
      setLoading(false);
    }
  }, [chapterId]);

  useEffect(() => {
    if (!open) return;
    setSelected(null);
    void load();
  }, [open, load]);

  const saveVersion = async () => {
    if (chapterId === null) return;
    try {
      if (!(await flush())) return;
      await chapterApi.snapshotVersion(chapterId, 'manual');
      message().success('已存为新版本');
      await load();
    } catch (e) {
      reportError(e);
    }
  };

  const pick = async (v: ChapterVersionMeta) => {
    try {
      setSelected(await chapterApi.getVersion(v.id));
    } catch (e) {
      reportError(e);
    }
  };

  const remove = (v: ChapterVersionMeta) =>
    modal().confirm({
      title: '删除此版本？',
      content: '该版本快照将永久删除，不可恢复。',
      okText: '删除',
      okButtonProps: { danger: true },
      cancelText: '取消',
      onOk: async () => {
        try {
          await chapterApi.deleteVersion(v.id);
          setSelected((s) => (s && s.id === v.id ? null : s));
          await load();
        } catch (e) {
          reportError(e);
        }
      },
    });

  const restore = (v: ChapterVersion) =>
    modal().confirm({
      title: '回滚到此版本？',
      content: '当前正文会先自动备份为一个新版本，再用此版本覆盖；可随时再回滚。',
      okText: '回滚',
      cancelText: '取消',
      onOk: async () => {
        try {
          // The backup the rollback takes must hold what the writer sees.
          if (!(await flush())) return;
          await chapterApi.restoreVersion(v.id);
          message().success('已回滚（当前正文已自动备份）');
          await onRestored();
          setSelected(null);
          await load();
        } catch (e) {
          reportError(e);
        }
      },
    });

  const now = selected ? currentText() : '';
  return (
    <Drawer
      open={open}
      placement="right"
      title="历史版本"
      width={960}
      onClose={onClose}
      extra={
        <Button type="primary" size="small" onClick={() => void saveVersion()} disabled={chapterId === null}>
          存为版本
        </Button>
      }
    >
      <div className="ws-versions">
        <Spin spinning={loading}>
          <div className="ws-version-list">
            {versions.length === 0 ? (
              <Empty
                image={Empty.PRESENTED_IMAGE_SIMPLE}
                description={
                  <>
                    还没有版本
                    <br />
                    点右上「存为版本」存档
                  </>
                }
              />
            ) : (
              versions.map((v) => {
                const badge = versionBadge(v.source);
                return (
                  <div
                    key={v.id}
                    className={`ws-version${selected?.id === v.id ? ' selected' : ''}`}
                    data-version-id={v.id}
                    role="button"
                    onClick={() => void pick(v)}
                  >
                    <div className="ws-version-line">
                      <span className="ws-badge" style={{ color: badge.color, borderColor: badge.color }}>
                        {badge.label}
                      </span>
                      <span>{`${v.word_count} 字`}</span>
                      <Tooltip title="删除此版本">
                        <Button
                          size="small"
                          type="text"
                          aria-label="删除此版本"
                          icon={<DeleteOutlined />}
                          onClick={(e) => {
                            e.stopPropagation();
                            remove(v);
                          }}
                        />
                      </Tooltip>
                    </div>
                    <div className="ws-version-time">{v.created_at}</div>
                  </div>
                );
              })
            )}
          </div>
        </Spin>
        <div className="ws-version-compare">
          {selected ? (
            <>
              <div className="ws-version-head">
                <span>{`左：选中版本（${selected.word_count} 字）· 右：当前正文`}</span>
                <Button type="primary" size="small" onClick={() => restore(selected)}>
                  回滚到此版本
                </Button>
              </div>
              <div className="ws-version-panes">
                <pre className="ws-version-pane" data-pane="version">
                  {selected.content || '（空）'}
                </pre>
                <pre className="ws-version-pane" data-pane="current">
                  {now || '（空）'}
                </pre>
              </div>
            </>
          ) : (
            <div className="ws-version-none">选择左侧版本查看 / 对比 / 回滚</div>
          )}
        </div>
      </div>
    </Drawer>
  );
}
