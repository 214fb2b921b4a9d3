import { Component, type ReactNode } from 'react';
import { loadKit, type Kit } from '../lib/kit';

interface State {
  error: unknown;
  kit: Kit | null;
}

export class PageErrorBoundary extends Component<{ children: ReactNode }, State> {
  state: State = { error: null, kit: null };

  static getDerivedStateFromError(error: unknown): Partial<State> {
    return { error: error ?? new Error('未知错误') };
  }

  componentDidCatch() {
    if (!this.state.kit) loadKit().then((kit) => this.setState({ kit }), () => {});
  }

  render() {
    if (this.state.error) {
      const e = this.state.error as { message?: unknown };
      const text = typeof e?.message === 'string' && e.message ? e.message : '未知错误';
      const retry = () => this.setState({ error: null });
      const Result = this.state.kit?.ErrorResult;
      if (Result) return <Result text={text} onRetry={retry} />;
      // Until the component library is in (or if it cannot be loaded), the same content in plain markup.
      return (
        <div className="page-error" role="alert">
          <h2>页面出错了</h2>
          <p>{text}</p>
          <button type="button" onClick={retry}>
            重试
          </button>
        </div>
      );
    }
    return this.props.children;
  }
}
