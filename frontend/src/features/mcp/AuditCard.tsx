// "最近调用": the newest tool calls of outside clients, as the endpoint recorded them.
import { Button, Card, Table } from 'antd';
import type { McpAuditEntry } from '../../api/types';
import { auditResult } from './model';

export function AuditCard({ audit, loading, reload }: { audit: McpAuditEntry[]; loading: boolean; reload: () => void }) {
  return (
    <Card
      className="mcp-card"
      size="small"
      title="最近调用"
      extra={
        <Button size="small" loading={loading} onClick={reload}>
          刷新
        </Button>
      }
    >
      <Table<McpAuditEntry>
        className="mcp-audit"
        size="small"
        rowKey="id"
        pagination={false}
        scroll={{ y: 320 }}
        dataSource={audit}
        locale={{ emptyText: '暂无调用记录' }}
        columns={[
          { title: '时间', dataIndex: 'created_at', width: 170 },
          { title: '来源', dataIndex: 'source', width: 140 },
          { title: '工具', dataIndex: 'tool' },
          { title: '结果', width: 120, render: (_, e) => auditResult(e) },
        ]}
      />
    </Card>
  );
}
