// The link to a shot's task records of one kind ("记录", with the count when there are several) and the list it
// opens: each task's status, time and, for a failed one, its error. `trigger` draws another opener in place of
// the link.
import { Button, List, Modal, Typography } from 'antd';
import { useState, type ReactNode } from 'react';
import type { MediaTask } from '../../api';
import { useOpenedOnce } from '../../hooks/useOpenedOnce';
import { taskStatusLabel } from './model';

export function TaskRecords({
  tasks,
  title,
  trigger,
}: {
  tasks: readonly MediaTask[];
  title: string;
  trigger?: (open: () => void) => ReactNode;
}) {
  const [open, setOpen] = useState(false);
  const drawn = useOpenedOnce(open);
  if (tasks.length === 0) return null;
  return (
    <>
      {trigger ? (
        trigger(() => setOpen(true))
      ) : (
        <Button type="link" size="small" className="shot-records-link" onClick={() => setOpen(true)}>
          {tasks.length > 1 ? `记录 (${tasks.length})` : '记录'}
        </Button>
      )}
      {drawn ? (
        <Modal open={open} title={title} footer={null} onCancel={() => setOpen(false)} destroyOnHidden>
          <List
            size="small"
            dataSource={[...tasks]}
            rowKey={(t) => t.id}
            renderItem={(t) => (
              <List.Item className="shot-record">
                <span className={`shot-record-status status-${t.status}`}>{taskStatusLabel(t.status)}</span>
                <Typography.Text type="secondary">{t.updated_at}</Typography.Text>
                {t.status === 'failed' && t.error ? <Typography.Text type="danger">{t.error}</Typography.Text> : null}
              </List.Item>
            )}
          />
        </Modal>
      ) : null}
    </>
  );
}
