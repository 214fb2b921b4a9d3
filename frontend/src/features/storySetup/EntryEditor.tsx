// The dialog that adds or edits one entry of the story setup draft.
import { Form, Input, Modal, Select } from 'antd';
import { useEffect } from 'react';
import { useDiscardGuard } from '../../lib/discardGuard';
import { CATEGORIES, KIND_WORDS, ROLES, entryFromEditor, type Entry, type EntryKind } from './setupDraft';

export interface EditorTarget {
  kind: EntryKind;
  // -1 for a new entry.
  index: number;
  isNew: boolean;
  initial: Entry;
}

interface Props {
  target: EditorTarget | null;
  onSave: (target: EditorTarget, entry: Entry) => void;
  onClose: () => void;
}

const choices = (list: string[]) => list.map((v) => ({ value: v, label: v }));

export function EntryEditor({ target, onSave, onClose }: Props) {
  const [form] = Form.useForm();
  const guard = useDiscardGuard(() => form.getFieldsValue(true));
  // Every opening starts from the entry (or the blank one) again.
  useEffect(() => {
    if (target) {
      form.resetFields();
      form.setFieldsValue(target.initial);
      guard.mark(form.getFieldsValue(true));
    }
  }, [form, target, guard.mark]);

  const save = async () => {
    if (!target) return;
    try {
      await form.validateFields();
    } catch {
      return;
    }
    onSave(target, entryFromEditor(target.kind, form.getFieldsValue(true)));
  };

  const kind = target?.kind ?? 'character';
  return (
    <Modal
      open={target !== null}
      title={target ? `${target.isNew ? '新增' : '编辑'}${KIND_WORDS[kind]}` : ''}
      okText="保存"
      cancelText="取消"
      mask={{ closable: false }}
      forceRender
      onOk={() => void save()}
      onCancel={() => guard.requestClose(onClose)}
    >
      <Form form={form} layout="vertical" requiredMark={false}>
        {kind === 'character' && (
          <>
            <Form.Item name="name" label="角色名" rules={[{ required: true, whitespace: true, message: '请输入角色名' }]}>
              <Input placeholder="如：林夜" />
            </Form.Item>
            <Form.Item name="role" label="定位">
              <Select allowClear options={choices(ROLES)} />
            </Form.Item>
            <Form.Item name="one_liner" label="一句话定位">
              <Input placeholder="含年龄/身份/标志，如「持断剑的夜行少年」" />
            </Form.Item>
            <Form.Item name="appearance" label="外貌">
              <Input.TextArea rows={2} />
            </Form.Item>
            <Form.Item name="personality" label="性格">
              <Input.TextArea rows={2} />
            </Form.Item>
            <Form.Item name="relations" label="人物关系">
              <Input.TextArea rows={2} />
            </Form.Item>
            <Form.Item name="traits" label="特征标签">
              <Select mode="tags" tokenSeparators={[',', '，']} open={false} placeholder="回车/逗号分隔，如 冷峻寡言" />
            </Form.Item>
            <Form.Item name="notes" label="备注">
              <Input.TextArea rows={2} />
            </Form.Item>
          </>
        )}
        {kind === 'world' && (
          <>
            <Form.Item name="category" label="分类">
              <Select allowClear options={choices(CATEGORIES)} />
            </Form.Item>
            <Form.Item name="term" label="词条名" rules={[{ required: true, whitespace: true, message: '请输入词条名' }]}>
              <Input placeholder="如：引魂宗" />
            </Form.Item>
            <Form.Item name="description" label="说明">
              <Input.TextArea rows={4} />
            </Form.Item>
          </>
        )}
        {kind === 'timeline' && (
          <>
            <Form.Item name="time_label" label="时间点 / 阶段">
              <Input placeholder="如：序章 / 第一卷中期 / 十年前" />
            </Form.Item>
            <Form.Item name="event" label="事件" rules={[{ required: true, whitespace: true, message: '请输入事件' }]}>
              <Input.TextArea rows={3} />
            </Form.Item>
          </>
        )}
      </Form>
    </Modal>
  );
}
