import { CheckOutlined, RightOutlined } from '../components/icons';
import { useNavigate } from '../lib/router';
import { projectApi } from '../api/coreApi';
import { providerApi } from '../api/providerApi';
import { WindowButtons } from '../components/WindowButtons';
import { useLoad } from '../hooks/useLoad';
import { markOnboarded, onboardingSteps } from '../lib/onboarding';

export function OnboardingPage() {
  const navigate = useNavigate();
  // Both lists are asked for at once; a failure simply leaves its step not done.
  const providers = useLoad(() => providerApi.list(), [], { report: false });
  const works = useLoad(() => projectApi.list(), [], { report: false });
  const providersConfigured = providers.data?.some((p) => p.has_key) ?? false;
  const worksExist = (works.data?.length ?? 0) > 0;

  // Every way off the page marks onboarding as seen, without waiting for the write.
  const leave = (target: string) => {
    markOnboarded();
    navigate(target);
  };

  const steps = onboardingSteps(providersConfigured, worksExist);
  return (
    <div className="onboarding">
      <div className="onboarding-top">
        <WindowButtons />
      </div>
      <div className="onboarding-body">
        <div className="onboarding-head">
          <img src="/logo.svg" alt="TessalyAI" draggable={false} />
          <h1>欢迎使用 TessalyAI漫剧创作</h1>
          <p>面向网文作者的本地 AI 创作工作台</p>
        </div>
        {steps.map((s) => (
          <button
            type="button"
            key={s.n}
            className={`onboarding-step${s.current ? ' current' : ''}`}
            data-step={s.n}
            data-done={s.done ? 'true' : 'false'}
            data-current={s.current ? 'true' : 'false'}
            onClick={() => leave(s.target)}
          >
            <span className={`step-badge${s.done || s.current ? ' brand' : ''}`}>
              {s.done ? <CheckOutlined /> : s.n}
            </span>
            <span className="step-text">
              <span className="step-title">
                {s.title}
                {s.required && !s.done && <span className="step-tag required">必做</span>}
                {s.done && <span className="step-tag">已完成</span>}
              </span>
              <span className="step-desc">{s.description}</span>
            </span>
            <RightOutlined />
          </button>
        ))}
        <div className="onboarding-cards">
          <button type="button" className="onboarding-card" onClick={() => leave('/topic')}>
            <div className="card-title">从灵感新建</div>
            <div className="card-line">一句话 → AI 推荐选题</div>
          </button>
          <button type="button" className="onboarding-card" onClick={() => leave('/import-export')}>
            <div className="card-title">导入已有小说</div>
            <div className="card-line">txt / md 自动分章</div>
          </button>
        </div>
        <div className="onboarding-skip">
          <a onClick={() => leave('/library')}>跳过，先逛逛 →</a>
        </div>
      </div>
    </div>
  );
}
