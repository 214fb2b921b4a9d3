// The publish guide's content: the platforms compared, and the steps from a finished book to a signed one.

export interface Platform {
  name: string;
  tone: string;
  audience: string;
  pay: string;
  note: string;
  // The platform's author site, opened in the system browser.
  url: string;
}

export const PLATFORMS: Platform[] = [
  {
    name: '番茄小说',
    tone: '免费 + 广告分成',
    audience: '走量 · 新人友好',
    pay: '按阅读时长 / 广告分成',
    note: '字节系，流量最大、门槛低，当下最热，适合新人快速起量。',
    url: 'https://fanqienovel.com/main/writer/',
  },
  {
    name: '起点中文网',
    tone: '付费订阅',
    audience: '男频精品 · 长线',
    pay: '千字订阅 + 全勤 + 月票',
    note: '阅文老牌，付费习惯最好、大神聚集，竞争激烈、对质量要求高。',
    url: 'https://write.qq.com/',
  },
  {
    name: '晋江文学城',
    tone: '付费订阅',
    audience: '女频 · 言情',
    pay: '千字订阅 + 霸王票',
    note: '女频第一阵地，言情/古言/纯爱读者忠诚度高，编辑把控严。',
    url: 'https://my.jjwxc.net/',
  },
  {
    name: '七猫小说',
    tone: '免费 + 付费',
    audience: '走量 · 大众向',
    pay: '免费分成 + 全勤补贴',
    note: '免费量大、补贴稳定，男频女频都收，适合稳健连载。',
    url: 'https://zuozhe.qimao.com/',
  },
  {
    name: '飞卢小说',
    tone: '付费订阅',
    audience: '爽文 · 节奏快',
    pay: '千字订阅 + 打赏',
    note: '极致爽文节奏（开局即高潮、章章爆点），适合系统流/无敌流。',
    url: 'https://b.faloo.com/',
  },
  {
    name: '掌阅 / QQ阅读',
    tone: '付费订阅',
    audience: '多平台分发',
    pay: '订阅分成',
    note: '可作多平台同步分发渠道，扩大触达；建议签约前确认独家条款。',
    url: 'https://www.ireader.com.cn/',
  },
];

// A free model reads in the brand colour, paid ones in the second colour.
export const isFreeTone = (tone: string) => tone.includes('免费');

export const STEPS: { title: string; text: string }[] = [
  { title: '完善设定与正文', text: '用设定集保持一致性、AI 审校查漏，确保前几章质量过硬（决定签约）。' },
  { title: '导出适配格式', text: '在「导入 / 导出」按目标平台导出（章节标题规范、可去 AI 痕迹）。' },
  { title: '注册并投稿签约', text: '到目标平台作者后台新建作品、上传前几卷，提交签约 / 上架审核。' },
  { title: '持续更新与运营', text: '保持日更字数（多数平台要求 4000+ 字/日），关注追读与读者反馈。' },
];
