// "科普素材库": the user's own clips and pictures, with the visual kind, tags and keywords that "一键铺满" matches
// each shot's search words against. Imports, edits and removals change one item at a time; the list is read
// again after each.
import { DeleteOutlined, EditOutlined, UploadOutlined } from '@ant-design/icons';
import { Button, Drawer, Form, Input, Modal, Select, Table, Tag, Tooltip } from 'antd';
import { useCallback, useEffect, useState } from 'react';
import { dialogApi, materialApi, reportError, type MaterialLibraryItem } from '../../api';
import { ALL_VISUAL_KINDS } from '../../lib/contentTypes';
import { modal, message } from '../../lib/feedback';
import { chosenPaths } from '../../lib/paths';
import { joinTags, MATERIAL_FILTER, MATERIAL_TITLE_MAX, materialKindLabel, splitTags } from './model';

export interface MaterialLibraryProps {
  open: boolean;
  onClose: () => void;
}

interface EditValues {
  title: string;
  visual_kind?: string;
  keywords: string;
  tags: string;
}

// Adds each chosen file in turn; a file that fails is skipped and only shows in the count.
export async function importMaterials(paths: readonly string[]): Promise<number> {
  let added = 0;
  for (const p of paths) {
    try {
      await materialApi.add(p);
      added += 1;
    } catch {
      // counted out
    }
  }
  return added;
}

export function MaterialLibraryDrawer({ open, onClose }: MaterialLibraryProps) {
  const [items, setItems] = useState<MaterialLibraryItem[]>([]);
  const [loading, setLoading] = useState(false);
  const [importing, setImporting] = useState(false);
  const [editing, setEditing] = useState<MaterialLibraryItem | null>(null);
  const [saving, setSaving] = useState(false);
  const [form] = Form.useForm<EditValues>();

  const load = useCallback(async () => {
    setLoading(true);
    try {
      const list = await materialApi.list();
      setItems(list);
    } catch (e) {
      reportError(e, { dialogs: false });
    } finally {
      setLoading(false);
    }
  }, []);

  useEffect(() => {
    if (open) void load();
  }, [open, load]);

  const onImport = async () => {
    setImporting(true);
    try {
      const paths = chosenPaths(await dialogApi.open({ multiple: true, filters: [MATERIAL_FILTER] }));
      if (paths.length === 0) return;
      const added = await importMaterials(paths);
      message().success(`已导入 ${added}/${paths.length} 个素材`);
      void load();
    } catch (e) {
      reportError(e, { dialogs: false });
    } finally {
      setImporting(false);
    }
  };

  const onRemove = (item: MaterialLibraryItem) =>
    modal().confirm({
      title: '从素材库移除',
      content: '只从库中移除该素材（不删除源文件）。已铺到分镜的画面不受影响。',
      okText: '移除',
      okButtonProps: { danger: true },
      cancelText: '取消',
      onOk: async () => {
        try {
          await materialApi.delete(item.id);
        } catch (e) {
          reportError(e, { dialogs: false });
        }
        void load();
      },
    });

  const onEdit = (item: MaterialLibraryItem) => {
    setEditing(item);
    form.setFieldsValue({
      title: item.title ?? '',
      visual_kind: item.visual_kind || undefined,
      keywords: item.keywords ?? '',
      tags: joinTags(item.tags),
    });
  };

  const onSave = async () => {
    if (!editing) return;
    const v = form.getFieldsValue();
    setSaving(true);
    try {
      await materialApi.update(editing.id, {
        title: (v.title ?? '').trim(),
        keywords: (v.keywords ?? '').trim(),
        tags: splitTags(v.tags ?? ''),
        visual_kind: v.visual_kind ?? '',
      });
      setEditing(null);
      void load();
    } catch (e) {
      reportError(e, { dialogs: false });
    } finally {
      setSaving(false);
    }
  };

  const columns = [
    {
      title: '素材',
      key: 'item',
      render: (_: unknown, m: MaterialLibraryItem) => (
        <span className="material-title">
          <Tag color={m.kind === 'video' ? 'blue' : 'green'}>{materialKindLabel(m.kind)}</Tag>
          {m.title}
        </span>
      ),
    },
    {
      title: '画面类型',
      key: 'visual_kind',
      width: 90,
      render: (_: unknown, m: MaterialLibraryItem) => (m.visual_kind ? <Tag>{m.visual_kind}</Tag> : <span className="material-none">未标</span>),
    },
    {
      title: '标签',
      key: 'tags',
      render: (_: unknown, m: MaterialLibraryItem) =>
        m.tags && m.tags.length > 0 ? m.tags.map((t) => <Tag key={t}>{t}</Tag>) : <span className="material-none">—</span>,
    },
    {
      title: '关键词',
      key: 'keywords',
      render: (_: unknown, m: MaterialLibraryItem) => (m.keywords ? m.keywords : <span className="material-none">—</span>),
    },
    {
      title: '操作',
      key: 'action',
      width: 90,
      render: (_: unknown, m: MaterialLibraryItem) => (
        <span className="material-actions">
          <Tooltip title="编辑标签/关键词">
            <Button size="small" type="text" aria-label="编辑标签/关键词" icon={<EditOutlined />} onClick={() => onEdit(m)} />
          </Tooltip>
          <Tooltip title="从库移除">
            <Button size="small" type="text" danger aria-label="从库移除" icon={<DeleteOutlined />} onClick={() => onRemove(m)} />
          </Tooltip>
        </span>
      ),
    },
  ];

  return (
    <Drawer
      open={open}
      onClose={onClose}
      title="科普素材库"
      placement="right"
      size={720}
      extra={
        <Button type="primary" size="small" icon={<UploadOutlined />} loading={importing} onClick={() => void onImport()}>
          {' 导入素材'}
        </Button>
      }
    >
      <p className="material-note">
        导入你的实拍空镜 / 图表 / 素材并打标签、关键词；「一键铺满」会按每镜检索词从这里匹配填充画面。 素材越多、标签越贴切，铺满越准。
      </p>
      <Table<MaterialLibraryItem>
        className="material-table"
        size="small"
        rowKey="id"
        loading={loading}
        columns={columns}
        dataSource={items}
        pagination={false}
        locale={{ emptyText: '素材库为空，先点右上角「导入素材」' }}
      />
      <Modal
        open={editing !== null}
        title="编辑素材"
        okText="保存"
        cancelText="取消"
        maskClosable={false}
        confirmLoading={saving}
        onOk={() => void onSave()}
        onCancel={() => setEditing(null)}
        forceRender
      >
        <Form form={form} layout="vertical" className="material-edit">
          <Form.Item name="title" label="名称">
            <Input maxLength={MATERIAL_TITLE_MAX} />
          </Form.Item>
          <Form.Item name="visual_kind" label="画面类型（一键铺满按此优先匹配同类型素材）">
            <Select
              allowClear
              placeholder="选择画面类型（实拍 / 图表 / 文字卡 …）"
              options={ALL_VISUAL_KINDS.map((k) => ({ value: k, label: k }))}
            />
          </Form.Item>
          <Form.Item name="keywords" label="关键词（空格分隔，用于铺满匹配）">
            <Input placeholder="如：城市 车流 延时 夜景" />
          </Form.Item>
          <Form.Item name="tags" label="标签（逗号分隔）">
            <Input placeholder="如：空镜, 城市, 现代" />
          </Form.Item>
        </Form>
      </Modal>
    </Drawer>
  );
}
