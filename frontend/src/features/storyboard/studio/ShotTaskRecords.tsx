// The task records of the focused shot's current medium, behind a button with their count.
import { HistoryOutlined } from '@ant-design/icons';
import { Button, Tooltip } from 'antd';
import { useEffect, useState } from 'react';
import { mediaApi, type MediaTask } from '../../../api';
import { TaskRecords } from '../TaskRecords';

export function ShotTaskRecords({ shotId, kind, refresh }: { shotId: number; kind: 'image' | 'video' | 'tts'; refresh: string }) {
  const [tasks, setTasks] = useState<MediaTask[]>([]);
  useEffect(() => {
    let live = true;
    setTasks([]);
    mediaApi.listTasksForShot(shotId, kind).then(
      (list) => live && setTasks(list),
      () => {},
    );
    return () => {
      live = false;
    };
  }, [shotId, kind, refresh]);
  return (
    <TaskRecords
      tasks={tasks}
      title="任务记录"
      trigger={(open) => (
        <Tooltip title="任务记录">
          <Button size="small" type="text" aria-label="任务记录" icon={<HistoryOutlined />} onClick={open}>
            {tasks.length}
          </Button>
        </Tooltip>
      )}
    />
  );
}
