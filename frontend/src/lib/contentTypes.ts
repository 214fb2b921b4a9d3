// Kinds of work and what each supports; read by the library, workspace, story-bible, topic and outline pages.
import { isContentType as known, type ContentType } from './contentCapabilities';

export type { ContentType };

export const CONTENT_TYPES: { id: ContentType; label: string; desc: string }[] = [
  { id: 'novel', label: '小说', desc: '长篇连贯正文，分卷分章，角色驱动' },
  { id: 'science_video', label: '科普视频', desc: '口播脚本，线性知识点，配图成片' },
  { id: 'product', label: '带货口播', desc: '种草/带货短视频，卖点脚本，真实素材配画面' },
  { id: 'course', label: '教育课程', desc: '知识付费/教学短视频，课程目录，讲稿+图表素材' },
  { id: 'kids', label: '儿童绘本', desc: '童趣故事，AI 出插画，逐页出图+朗读成片' },
];

export const DEFAULT_CONTENT_TYPE: ContentType = 'novel';

// What each kind supports lives apart, so the shell (the rail) carries it without these tables.
export {
  contentCapabilities,
  isNonNovel,
  supportsImageGen,
  usesStockFootage,
  type ContentCapabilities,
} from './contentCapabilities';

export const VISUAL_KINDS: Partial<Record<ContentType, string[]>> = {
  science_video: ['实拍', '图表', '文字卡', '示意'],
  product: ['产品实拍', '使用场景', '对比', '文字卡'],
  course: ['课件', '图表', '板书', '录屏', '实拍', '文字卡'],
};
export const ALL_VISUAL_KINDS = ['实拍', '图表', '文字卡', '示意', '产品实拍', '使用场景', '对比', '课件', '板书', '录屏'];
export const FOOTAGE_KINDS = ['实拍', '产品实拍', '使用场景', '录屏', '课件'];

export function visualKindsFor(type?: string | null): string[] {
  return (known(type) && VISUAL_KINDS[type]) || [];
}
export function isFootageKind(kind?: string | null): boolean {
  return !!kind && FOOTAGE_KINDS.includes(kind.trim());
}

export const LENGTH_CHOICES = ['约1分钟', '短·约3分钟', '中·约8分钟', '长·10分钟+'];

export interface TopicProfile {
  genreLabel: string;
  genres: string[];
  audienceLabel: string;
  audiences: string[];
  lengthLabel: string;
  lengths: string[];
  ideaPlaceholder: string;
  premiseLabel: string;
}

export const TOPIC_PROFILES: Partial<Record<ContentType, TopicProfile>> = {
  science_video: {
    genreLabel: '领域倾向',
    genres: ['不限', '科技', '天文', '生物', '健康', '历史', '人文', '心理', '财经'],
    audienceLabel: '目标受众',
    audiences: ['零基础小白', '有基础进阶', '不限'],
    lengthLabel: '时长',
    lengths: LENGTH_CHOICES,
    ideaPlaceholder: '一个想讲的知识点 / 一个问题，如：黑洞为什么黑、为什么会长智齿、汇率是怎么定的…',
    premiseLabel: '一句话核心',
  },
  product: {
    genreLabel: '品类倾向',
    genres: ['不限', '美妆', '护肤', '数码', '家居', '厨房', '服饰', '食品', '母婴', '运动'],
    audienceLabel: '目标人群',
    audiences: ['不限', '学生党', '宝妈', '上班族', '油痘肌', '送礼'],
    lengthLabel: '时长',
    lengths: LENGTH_CHOICES,
    ideaPlaceholder: '一个产品 / 品类 / 卖点，如：平价控油洗面奶、露营折叠桌、宿舍小冰箱…',
    premiseLabel: '产品/核心卖点',
  },
  course: {
    genreLabel: '学科领域',
    genres: ['不限', '编程', '英语', '职场技能', '考试提分', '理财', '设计', 'office办公', '副业'],
    audienceLabel: '目标学员',
    audiences: ['零基础入门', '进阶提升', '考证/考试', '不限'],
    lengthLabel: '单节时长',
    lengths: LENGTH_CHOICES,
    ideaPlaceholder: '一个想教的主题 / 技能，如：从零学 Python、雅思口语提分、Excel 数据透视表…',
    premiseLabel: '课程主题',
  },
  kids: {
    genreLabel: '主题类型',
    genres: ['不限', '习惯养成', '情绪管理', '科普启蒙', '勇气冒险', '亲子情感', '童话故事'],
    audienceLabel: '适龄',
    audiences: ['0-3岁', '3-6岁', '6-9岁', '不限'],
    lengthLabel: '篇幅',
    lengths: ['约8页', '约12页', '约16页', '约24页'],
    ideaPlaceholder: '一个想讲的小故事 / 主题，如：小兔子学分享、不爱刷牙的小狮子、认识情绪…',
    premiseLabel: '故事主题',
  },
};

export function topicProfile(type?: string | null): TopicProfile | undefined {
  return known(type) ? TOPIC_PROFILES[type] : undefined;
}
