// The art-style presets of a work: one prompt for every storyboard picture and character portrait, each with
// how likely video providers' reviews are to stop pictures in that style.
export type ReviewLevel = 'safe' | 'warn' | 'block';

export interface ArtStylePreset {
  id: string;
  label: string;
  desc: string;
  prompt: string;
  review: ReviewLevel;
}

export const ART_STYLE_PRESETS: readonly ArtStylePreset[] = [
  {
    id: 'webtoon_realbody',
    label: '韩漫 · 写实身材 + 动漫脸（防真人误判）',
    desc: '身体姿态写实有张力、脸是明确动漫脸；webtoon 主流，图生视频最不易被判真人',
    prompt:
      '韩式网漫（webtoon）画风，明确的动漫二次元人物：面部为动漫脸——二次元五官、干净描线、赛璐璐/柔和厚涂上色、非写实皮肤（无毛孔、无真实皮肤质感）；人体结构、身材比例与姿态动态写实自然、有张力；平面插画式背景、均匀柔和打光、无景深虚化，通透明亮色彩，高清高细节，竖屏半身',
    review: 'safe',
  },
  {
    id: 'guoman_2_5d',
    label: '精致国漫 / 2.5D 半写实',
    desc: '原神/黑神话那种：写实结构 + 风格化光影，漫剧主流',
    prompt:
      '精致国漫风、2.5D 半写实 CG：写实的人物结构与立体光影，但明确风格化（非真人照片），新中式色彩 + 二次元通透光影，细腻厚涂质感，电影级构图，高清高细节，竖屏半身',
    review: 'safe',
  },
  {
    id: 'anime_cel',
    label: '日系动漫 / 赛璐璐（最防真人·保底）',
    desc: '最平的二次元平涂：Seedream 等写实底模压不住、图生视频老判真人时用它，最不易被判真人',
    prompt:
      '日系二维动漫赛璐璐风格，明确的二次元动画截图（非真人、非写实照片、非3D写实）：干净描线、纯色平涂上色、扁平无真实皮肤质感、鲜明二次元配色、番剧作画质感、精致大眼与发丝光，竖屏半身',
    review: 'safe',
  },
  {
    id: 'guofeng_painting',
    label: '唯美厚涂 / 国风插画',
    desc: '古风言情、新中式厚涂',
    prompt: '唯美厚涂国风插画：细腻厚涂笔触，新中式古典色彩，柔美光影，工笔与水彩质感融合，言情/仙侠氛围，竖屏半身',
    review: 'safe',
  },
  {
    id: 'pixar_3d',
    label: '3D 皮克斯 / 卡通渲染',
    desc: '迪士尼/皮克斯立体卡通',
    prompt: '3D 卡通渲染、皮克斯/迪士尼风格：圆润立体的卡通造型，明亮柔和的全局光照，夸张可爱的表情，电影级 3D 动画质感，竖屏半身',
    review: 'safe',
  },
  {
    id: 'cinematic_cg',
    label: '写实电影 CG（偏写实，可能偶尔被拦）',
    desc: '虚幻引擎写实，但仍非真人照片',
    prompt:
      '电影级 3D CG 渲染、写实风格人物（非真人照片）：影视级柔和布光，浅景深背景虚化，虚幻引擎/Octane 渲染质感，精细材质与皮肤次表面散射，高清高细节，竖屏半身',
    review: 'warn',
  },
  {
    id: 'photoreal',
    label: '仿真人 / 实拍写真（需审核宽松供应商）',
    desc: 'photorealistic 真人感——火山图生视频会拦，请配审核宽松的供应商',
    prompt: '真实人像摄影、实拍照片、photorealistic 写实风格：柔和影棚布光，浅景深背景虚化，85mm 人像镜头，真实皮肤纹理，高清高细节，竖屏半身肖像',
    review: 'block',
  },
];

export const REVIEW_NOTES: Record<Exclude<ReviewLevel, 'safe'>, string> = {
  warn: '⚠️ 偏写实，图生视频可能偶尔被拦',
  block: '⛔ 真人风，火山图生视频会拦，需用审核宽松的生图/视频供应商',
};

// The preset a style text stands for: the one whose prompt it is (trimmed), the first for a blank text, none
// for any other text.
export function presetOfStyle(text: string): ArtStylePreset | undefined {
  const t = text.trim();
  if (!t) return ART_STYLE_PRESETS[0];
  return ART_STYLE_PRESETS.find((p) => p.prompt === t);
}

// A preset's name in the picker: its label, marked for the riskier reviews.
export function presetOptionLabel(p: ArtStylePreset): string {
  return p.review === 'warn' ? `${p.label} ⚠️` : p.review === 'block' ? `${p.label} ⛔` : p.label;
}

export const LOCKED_CAPTION =
  '🔒 本作品已生成图片，画风已锁定（保证全片风格一致）。如需换画风，点「强制修改」或先清空已生成的图片。';
export const PLAIN_CAPTION = '画风为项目级：选一次，整部作品的分镜出图 + 设定集角色图都统一用它。';

// The line under the picker.
export function artStyleCaption(locked: boolean, text: string): string {
  if (locked) return LOCKED_CAPTION;
  const review = presetOfStyle(text)?.review;
  return review === 'warn' || review === 'block' ? REVIEW_NOTES[review] : PLAIN_CAPTION;
}
