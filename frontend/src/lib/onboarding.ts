// The onboarding steps and which of them is done or current.
import { configApi } from '../api/coreApi';
export interface OnboardingStep {
  n: number;
  title: string;
  description: string;
  required: boolean;
  target: string;
  done: boolean;
  current: boolean;
}

export function onboardingSteps(providersConfigured: boolean, worksExist: boolean): OnboardingStep[] {
  const base = [
    {
      n: 1,
      title: '配置 AI 供应商',
      description: '填入 DeepSeek / Qwen 等 API Key，本地加密保存，不出本机',
      required: true,
      target: '/settings',
      done: providersConfigured,
    },
    {
      n: 2,
      title: '建立第一部作品',
      description: '从一句话灵感生成大纲，或导入已有 txt/md',
      required: false,
      target: '/outline',
      done: worksExist,
    },
    {
      n: 3,
      title: '开始创作 · 建设定集',
      description: 'AI 续写/润色/卡文，角色与世界观沉淀为一致性资产',
      required: false,
      target: '/workspace',
      done: false,
    },
  ];
  // The current step is the first not done while every step before it is done.
  let allBeforeDone = true;
  return base.map((s) => {
    const current = allBeforeDone && !s.done;
    if (!s.done) allBeforeDone = false;
    return { ...s, current };
  });
}

// Writes onboarded = "true"; a failure only means the onboarding page shows again next time.
export function markOnboarded(): void {
  configApi.set('onboarded', 'true').catch(() => {});
}
