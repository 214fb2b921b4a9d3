// "接入令牌": the access tokens outside clients present, with their creation (the plain token is shown once),
// revocation and deletion.
import { Button, Card, Form, Input, Modal, Space, Switch, Table, Tag, Typography } from 'antd';
import { useEffect, useState } from 'react';
import { mcpApi, reportError } from '../../api';
import type { McpTokenInfo } from '../../api/types';
import { useDiscardGuard } from '../../lib/discardGuard';
import { modal } from '../../lib/feedback';
import { TOKEN_NAME_MAX } from './SetupDialog';

export interface TokensCardProps {
  tokens: McpTokenInfo[];
  loading: boolean;
  reload: () => void;
}

export function TokensCard({ tokens, loading, reload }: TokensCardProps) {
  const [creating, setCreating] = useState(false);

  const revoke = (t: McpTokenInfo) =>
    modal().confirm({
      title: `吊销令牌「${t.name}」？`,
      content: '吊销后该令牌立即失效（记录保留，可在列表查看）。',
      okText: '吊销',
      okButtonProps: { danger: true },
      cancelText: '取消',
      onOk: () => mcpApi.revokeToken(t.id).then(reload, reportError),
    });

  const remove = (t: McpTokenInfo) =>
    modal().confirm({
      title: `删除令牌「${t.name}」？`,
      content: '彻底删除该令牌记录，不可恢复。',
      okText: '删除',
      okButtonProps: { danger: true },
      cancelText: '取消',
      onOk: () => mcpApi.deleteToken(t.id).then(reload, reportError),
    });

  return (
    <Card
      className="mcp-card"
      size="small"
      title="接入令牌"
      extra={
        <Button type="primary" size="small" onClick={() => setCreating(true)}>
          新建令牌
        </Button>
      }
    >
      <Table<McpTokenInfo>
        className="mcp-tokens"
        size="small"
        rowKey="id"
        loading={loading}
        pagination={false}
        dataSource={tokens}
        locale={{ emptyText: '暂无令牌（一键接入会自动生成，也可手动新建）' }}
        columns={[
          { title: '名称', dataIndex: 'name' },
          { title: '权限', render: (_, t) => (t.read_only ? '只读' : '可读写') },
          {
            title: '状态',
            render: (_, t) => (t.revoked ? <Tag color="red">已吊销</Tag> : <Tag color="green">有效</Tag>),
          },
          { title: '创建时间', dataIndex: 'created_at' },
          { title: '最近使用', render: (_, t) => t.last_used_at ?? '—' },
          {
            title: '操作',
            render: (_, t) => (
              <Space size={4}>
                {!t.revoked && (
                  <Button size="small" type="link" onClick={() => revoke(t)}>
                    吊销
                  </Button>
                )}
                <Button size="small" type="link" danger onClick={() => remove(t)}>
                  删除
                </Button>
              </Space>
            ),
          },
        ]}
      />
      <CreateTokenDialog open={creating} onClose={() => setCreating(false)} onCreated={reload} />
    </Card>
  );
}

interface TokenForm {
  name: string;
  readOnly: boolean;
}

// "新建接入令牌", then "令牌已创建" with the plain token. The token lives only in this component's state while
// that dialog is open, and is dropped when it closes: it is never kept in a store, logged or reloaded.
function CreateTokenDialog({ open, onClose, onCreated }: { open: boolean; onClose: () => void; onCreated: () => void }) {
  const [form] = Form.useForm<TokenForm>();
  const [busy, setBusy] = useState(false);
  const [plain, setPlain] = useState<string | null>(null);
  const guard = useDiscardGuard(() => form.getFieldsValue(true));
  useEffect(() => {
    if (open) guard.mark(form.getFieldsValue(true));
  }, [open, form, guard.mark]);

  const create = async () => {
    let values: TokenForm;
    try {
      values = await form.validateFields();
    } catch {
      return;
    }
    setBusy(true);
    try {
      const created = await mcpApi.createToken(values.name, !!values.readOnly, null);
      onClose();
      form.resetFields();
      setPlain(created.token);
      onCreated();
    } catch (e) {
      reportError(e);
    } finally {
      setBusy(false);
    }
  };

  return (
    <>
      <Modal
        open={open}
        title="新建接入令牌"
        mask={{ closable: false }}
        okText="创建"
        cancelText="取消"
        confirmLoading={busy}
        onOk={() => void create()}
        onCancel={() => guard.requestClose(onClose)}
        forceRender
      >
        <Form form={form} layout="vertical" initialValues={{ name: '', readOnly: false }}>
          <Form.Item name="name" label="名称" rules={[{ required: true, whitespace: true, message: '请输入名称' }]}>
            <Input placeholder="如：我的 Claude Desktop" maxLength={TOKEN_NAME_MAX} />
          </Form.Item>
          <Form.Item name="readOnly" valuePropName="checked" label="只读（仅允许读小说，禁止写/改稿）">
            <Switch />
          </Form.Item>
        </Form>
      </Modal>
      {plain !== null && (
        // Mounted only while the token is shown: closing takes it out of the page at once, with no closing
        // animation that would keep it on screen.
        <Modal
          open
          title="令牌已创建"
          mask={{ closable: false }}
          footer={(_, { OkBtn }) => <OkBtn />}
          onOk={() => setPlain(null)}
          onCancel={() => setPlain(null)}
        >
          <p>
            请复制并妥善保存（<b>仅此一次显示</b>，关闭后无法再查看）：
          </p>
          <Typography.Paragraph code copyable className="mcp-plain-token">
            {plain}
          </Typography.Paragraph>
        </Modal>
      )}
    </>
  );
}
