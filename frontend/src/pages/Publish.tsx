// "发布助手": where to publish a finished book, how, and what to watch. A static guide: its only actions open a
// platform's author site in the system browser or lead to the import-and-export page.
import { Alert, Button, Card, Tag, Tooltip } from 'antd';
import { useNavigate } from '../lib/router';
import { openUrl, reportError } from '../api';
import { PageHeader } from '../components/PageHeader';
import { isFreeTone, PLATFORMS, STEPS } from '../features/publish/platforms';

export function PublishPage() {
  const navigate = useNavigate();
  const toExport = () => navigate('/import-export');
  return (
    <div className="publish-page">
      <PageHeader title="发布助手" line="去哪发 · 怎么发 · 注意什么 —— 创作完成后的最后一公里" />
      <div className="publish-body">
        <Alert
          type="warning"
          showIcon
          title={
            <>
              <b>AI 合规提示：</b>
              国内法规要求 AI 生成内容需显著标识。多数平台要求 AI 辅助创作如实声明， 纯 AI 生成或洗稿可能被判违规、封号。建议把 AI 当「助手」、自己把控立意与终稿， 导出时可开启「去 AI 痕迹」并人工通读润色。
            </>
          }
        />
        <h2 className="publish-section">
          主流平台对比 <span className="publish-remark">（政策与分成以平台官方为准）</span>
        </h2>
        <div className="platform-grid">
          {PLATFORMS.map((p) => (
            <Card key={p.name} size="small" className="platform-card" data-platform={p.name}>
              <div className="platform-head">
                <span className="platform-name">{p.name}</span>
                <Tag color={isFreeTone(p.tone) ? 'cyan' : 'purple'}>{p.tone}</Tag>
              </div>
              <div className="platform-tags">
                <Tag>{p.audience}</Tag>
                <Tag>{p.pay}</Tag>
              </div>
              <p className="platform-note">{p.note}</p>
              <Tooltip title="用系统浏览器打开平台官网">
                <Button size="small" type="link" onClick={() => openUrl(p.url).catch(reportError)}>
                  作者中心
                </Button>
              </Tooltip>
            </Card>
          ))}
        </div>
        <h2 className="publish-section">投稿流程</h2>
        <ol className="publish-steps">
          {STEPS.map((s, i) => (
            <li key={s.title}>
              <span className="step-no">{i + 1}</span>
              <div>
                <div className="publish-step-title">{s.title}</div>
                <div className="publish-step-text">
                  {s.text}
                  {i === 1 && (
                    <Button type="link" size="small" onClick={toExport}>
                      去导出
                    </Button>
                  )}
                </div>
              </div>
            </li>
          ))}
        </ol>
        <Alert
          type="success"
          title="准备好投稿了？去「导入 / 导出」按目标平台导出适配格式（标题规范 / 字数统计 / 去 AI 痕迹）。"
          action={
            <Button type="primary" size="small" onClick={toExport}>
              前往导出
            </Button>
          }
        />
      </div>
    </div>
  );
}
