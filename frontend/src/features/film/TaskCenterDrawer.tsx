// "任务中心 · 本章": every picture, clip, voice-over and film job of the chapter, newest first, with a retry for
// the failed ones. The list layout passes this session's model overrides to retried shot jobs; the studio none.
import { Button, Drawer, Table, Tag, Tooltip } from 'antd';
import { useCallback, useEffect, useRef, useState } from 'react';
import { useNavigate } from '../../lib/router';
import { mediaApi, reportError, storyboardApi, type StoryboardShot } from '../../api';
import { message } from '../../lib/feedback';
import { useModelOverrideStore } from '../../store/modelOverride';
import { DEFAULT_TRANSITION, TASK_TYPE_COLOURS, taskCenterRows, TRANSITION_SECS, type Layout, type TaskRow, type TaskRowKind } from './model';

export interface TaskCenterProps {
  open: boolean;
  onClose: () => void;
  projectId: number;
  chapterId: number | null;
  // The shots of the view, for the owners' shot numbers.
  shots: readonly Pick<StoryboardShot, 'id' | 'shot_no'>[];
  layout: Layout;
  // After a retry went through: the list layout reads its film (and after a picture its shots) again, the
  // studio its shots.
  onRetried?: (kind: TaskRowKind) => void;
}

// Starts a failed job again; resolves when the call answers.
async function retry(row: TaskRow, projectId: number, chapterId: number, layout: Layout): Promise<void> {
  const models = layout === 'list' ? useModelOverrideStore.getState() : null;
  const model = (m: string | undefined) => m || undefined;
  if (row.kind === 'film') {
    await mediaApi.generateChapterFilm(projectId, chapterId, DEFAULT_TRANSITION, TRANSITION_SECS);
    return;
  }
  const shotId = row.shotId!;
  if (row.kind === 'image') await storyboardApi.generateShotImage(shotId, undefined, undefined, undefined, model(models?.imageModel));
  else if (row.kind === 'video') await mediaApi.generateShotVideo(shotId, undefined, undefined, model(models?.videoModel));
  else await mediaApi.generateShotAudio(shotId, model(models?.ttsModel));
}

export function TaskCenterDrawer({ open, onClose, projectId, chapterId, shots, layout, onRetried }: TaskCenterProps) {
  const navigate = useNavigate();
  const [rows, setRows] = useState<TaskRow[]>([]);
  const [loading, setLoading] = useState(false);
  const [retrying, setRetrying] = useState<string | null>(null);
  const chapterRef = useRef(chapterId);
  chapterRef.current = chapterId;
  const shotsRef = useRef(shots);
  shotsRef.current = shots;

  const load = useCallback(async () => {
    const chapter = chapterRef.current;
    if (chapter === null) return;
    setLoading(true);
    try {
      const [media, films] = await Promise.all([mediaApi.listChapterMediaTasks(chapter), mediaApi.listFilmTasks(chapter)]);
      if (chapterRef.current === chapter) setRows(taskCenterRows(media ?? [], films ?? [], shotsRef.current, layout));
    } catch (e) {
      reportError(e, { dialogs: false });
    } finally {
      setLoading(false);
    }
  }, [layout]);

  // Every opening (and a chapter change while open) reads the rows.
  useEffect(() => {
    if (open) void load();
  }, [open, chapterId, load]);

  const onRetry = async (row: TaskRow) => {
    const chapter = chapterRef.current;
    if (chapter === null) return;
    setRetrying(row.key);
    try {
      await retry(row, projectId, chapter, layout);
      message().success('已重试');
      void load();
      onRetried?.(row.kind);
    } catch (e) {
      reportError(e, { navigate });
    } finally {
      setRetrying(null);
    }
  };

  const columns = [
    {
      title: '类型',
      key: 'type',
      width: 70,
      render: (_: unknown, r: TaskRow) => <Tag color={TASK_TYPE_COLOURS[r.kind]}>{r.type}</Tag>,
    },
    { title: '归属', dataIndex: 'owner', key: 'owner', width: 80 },
    {
      title: '状态',
      key: 'status',
      width: 80,
      render: (_: unknown, r: TaskRow) =>
        r.status === 'failed' && r.error ? (
          <Tooltip title={r.error}>
            <span className={`task-status status-${r.status}`}>{r.statusLabel}</span>
          </Tooltip>
        ) : (
          <span className={`task-status status-${r.status}`}>{r.statusLabel}</span>
        ),
    },
    { title: '更新时间', dataIndex: 'time', key: 'time' },
    {
      title: '操作',
      key: 'action',
      width: 80,
      render: (_: unknown, r: TaskRow) =>
        r.status === 'failed' ? (
          <Button
            size="small"
            loading={retrying === r.key}
            disabled={retrying !== null && retrying !== r.key}
            onClick={() => void onRetry(r)}
          >
            重试
          </Button>
        ) : null,
    },
  ];

  return (
    <Drawer
      open={open}
      onClose={onClose}
      title="任务中心 · 本章"
      placement="right"
      size={620}
      extra={
        <Button size="small" onClick={() => void load()}>
          刷新
        </Button>
      }
    >
      <Table<TaskRow>
        className="task-center-table"
        size="small"
        rowKey="key"
        loading={loading}
        columns={columns}
        dataSource={rows}
        pagination={false}
        locale={{ emptyText: layout === 'list' ? '本章暂无出图/视频/配音/成片任务' : <span /> }}
      />
    </Drawer>
  );
}
