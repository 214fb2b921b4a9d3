// @vitest-environment node
import { describe, expect, it } from 'vitest';
import { INITIAL_TOPIC_FORM, buildTopicRequest, formForType, topicChoices, topicErrorText } from './topicForm';

describe('topic failures in the page wording', () => {
  const NO_PROVIDER = '还没有可用的 AI 供应商，请先去设置页配置 API Key';
  const UNREADABLE = 'AI 返回的内容格式异常，请点「换一批」重试';
  it.each([
    ['no chat provider, whatever the code', { code: 'PROVIDER_NOT_CONFIGURED', message: '尚未配置聊天供应商，请在 设置 → AI 配置 添加并启用', kind: 'chat' }, NO_PROVIDER],
    ['a provider without a key', { code: 'INTERNAL', message: '聊天供应商尚未配置 API Key，请在 设置 → 聊天 填写' }, NO_PROVIDER],
    ['the key named in another failure', { code: 'PROVIDER_CLIENT_ERROR', message: 'HTTP 401: invalid API Key' }, NO_PROVIDER],
    ['an answer not read after the repair round', { code: 'INTERNAL', message: '选题解析失败（已修复重试）: 不是数组；模型原文: …' }, UNREADABLE],
    ['a plain text rejection', '网络断开', '网络断开'],
    ['anything else as it is', { code: 'PROVIDER_TIMEOUT', message: '请求超时' }, '请求超时'],
  ])('%s', (_name, error, want) => {
    expect(topicErrorText(error)).toBe(want);
  });
});

describe('topic form', () => {
  it('a new kind of work resets genre, audience and length to its own first choices', () => {
    const typed = { ...INITIAL_TOPIC_FORM, idea: '小兔子', genre: '玄幻', market: '稳健中庸' };
    expect(formForType(typed, 'kids')).toEqual({ idea: '小兔子', genre: '不限', audience: '0-3岁', length: '约8页', market: '稳健中庸' });
    expect(formForType(typed, 'product')).toMatchObject({ audience: '不限', length: '约1分钟' });
    expect(formForType(typed, 'novel')).toMatchObject({ genre: '不限', audience: '男频', length: '长篇（多卷）' });
  });

  it('novels have their own lists and labels; other kinds their profile', () => {
    expect(topicChoices('novel').genreLabel).toBe('题材倾向');
    expect(topicChoices('novel').genres).toEqual(['不限', '都市', '玄幻', '科幻', '历史', '悬疑', '武侠', '奇幻']);
    expect(topicChoices('course').audienceLabel).toBe('目标学员');
  });

  it('leaves out a blank idea and model, trims them otherwise, sends a count only when asked', () => {
    const form = { ...INITIAL_TOPIC_FORM, idea: '  \u3000 ' };
    expect(buildTopicRequest(form, 'novel', ' ')).toEqual({
      genre: '不限',
      audience: '男频',
      length: '长篇（多卷）',
      market: '追热门赛道',
      content_type: 'novel',
    });
    expect(buildTopicRequest({ ...form, idea: ' 废柴逆袭 ' }, 'kids', ' m1 ', 1)).toMatchObject({
      model: 'm1',
      idea: '废柴逆袭',
      count: 1,
      content_type: 'kids',
    });
  });
});
