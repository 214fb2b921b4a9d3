// The topic page's form: option lists per kind of work, the request it sends and the page's own wording of
// failures.
import { errorMessage } from '../../api/errors';
import type { TopicRequest } from '../../api/types';
import { topicProfile, type ContentType, type TopicProfile } from '../../lib/contentTypes';

export interface TopicForm {
  idea: string;
  genre: string;
  audience: string;
  length: string;
  market: string;
}

export const IDEA_MAX = 1000;
export const INITIAL_TOPIC_FORM: TopicForm = {
  idea: '',
  genre: '不限',
  audience: '男频',
  length: '长篇（多卷）',
  market: '追热门赛道',
};
export const MARKETS = ['追热门赛道', '差异化蓝海', '稳健中庸'];

// The choices of a kind of work's profile, and the novel's own when it has none.
export type TopicChoices = Omit<TopicProfile, 'premiseLabel'>;

const NOVEL_CHOICES: TopicChoices = {
  genreLabel: '题材倾向',
  genres: ['不限', '都市', '玄幻', '科幻', '历史', '悬疑', '武侠', '奇幻'],
  audienceLabel: '目标读者',
  audiences: ['男频', '女频', '不限'],
  lengthLabel: '篇幅',
  lengths: ['长篇（多卷）', '中篇', '短篇'],
  ideaPlaceholder: '一个关键词 / 一句想法 / 喜欢的方向，如：废柴逆袭、东方修真、外卖员穿越…',
};

export function topicChoices(type: ContentType): TopicChoices {
  return topicProfile(type) ?? NOVEL_CHOICES;
}

// A new kind of work starts its preferences over; the idea and market stay.
export function formForType(form: TopicForm, type: ContentType): TopicForm {
  const profile = topicProfile(type);
  return {
    ...form,
    genre: '不限',
    audience: profile?.audiences[0] ?? '男频',
    length: profile?.lengths[0] ?? '长篇（多卷）',
  };
}

export function buildTopicRequest(form: TopicForm, type: ContentType, model: string, count?: number): TopicRequest {
  const request: TopicRequest = {};
  if (model.trim()) request.model = model.trim();
  const idea = form.idea.trim();
  if (idea) request.idea = idea;
  request.genre = form.genre;
  request.audience = form.audience;
  request.length = form.length;
  request.market = form.market;
  if (count !== undefined) request.count = count;
  request.content_type = type;
  return request;
}

// Failures in words a writer can act on: no provider, an answer that could not be read, else as they come.
export function topicErrorText(error: unknown): string {
  const text = errorMessage(error);
  if (text.includes('尚未配置') || text.includes('API Key')) return '还没有可用的 AI 供应商，请先去设置页配置 API Key';
  if (text.includes('解析失败')) return 'AI 返回的内容格式异常，请点「换一批」重试';
  return text;
}
