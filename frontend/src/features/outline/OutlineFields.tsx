// The outline form's fields; drawn again only when what they show changes, not when a generation starts or ends.
import { Form, Input, Select, type FormInstance } from 'antd';
import { memo } from 'react';
import { ChatModelSelect } from '../../components/ChatModelSelect';
import { INITIAL_FORM, PERSPECTIVES, PREMISE_MAX, TONES, type OutlineForm, type OutlineMode, type OutlineWords } from './outlineMode';

interface Props {
  form: FormInstance<OutlineForm>;
  mode: OutlineMode;
  words: OutlineWords;
  genres: string[];
  lengths: string[];
  counts: string[];
  // The model of the chat provider a request would use; null without a chat provider.
  providerModel: string | null;
  model: string;
  onModel: (model: string) => void;
}

export const OutlineFields = memo(function OutlineFields({ form, mode, words, genres, lengths, counts, providerModel, model, onModel }: Props) {
  return (
        <Form form={form} layout="vertical" initialValues={INITIAL_FORM} requiredMark={false}>
          <Form.Item
            name="premise"
            label={words.premiseLabel}
            rules={[{ required: true, whitespace: true, message: words.premiseRequired }]}
          >
            <Input.TextArea
              rows={4}
              maxLength={PREMISE_MAX}
              showCount
              placeholder="例：一个持断剑的少年，在引魂人横行的乱世里追查师父之死，最终叩问长生的真相。"
            />
          </Form.Item>
          {mode === 'novel' && (
            <Form.Item name="genre" label="题材">
              <Select options={genres.map((g) => ({ value: g, label: g }))} />
            </Form.Item>
          )}
          <Form.Item name="length" label={words.lengthLabel}>
            <Select options={lengths.map((l) => ({ value: l, label: l }))} />
          </Form.Item>
          {mode === 'novel' && (
            <>
              <Form.Item name="perspective" label="视角">
                <Select options={PERSPECTIVES.map((p) => ({ value: p, label: p }))} />
              </Form.Item>
              <Form.Item name="tone" label="基调">
                <Select options={TONES.map((t) => ({ value: t, label: t }))} />
              </Form.Item>
            </>
          )}
          <Form.Item name="chapterCount" label={words.countLabel}>
            <Select options={counts.map((c) => ({ value: c, label: c === '不限' ? c : words.countOption(c) }))} />
          </Form.Item>
          {providerModel !== null && (
            <Form.Item label="AI 模型">
              <ChatModelSelect providerModel={providerModel} value={model} onChange={onModel} />
            </Form.Item>
          )}
        </Form>
  );
});
