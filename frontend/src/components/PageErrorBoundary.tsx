import { Button, Result } from 'antd';
import { Component, type ReactNode } from 'react';

interface State {
  error: unknown;
}

export class PageErrorBoundary extends Component<{ children: ReactNode }, State> {
  state: State = { error: null };

  static getDerivedStateFromError(error: unknown): State {
    return { error: error ?? new Error('未知错误') };
  }

  render() {
    if (this.state.error) {
      const e = this.state.error as { message?: unknown };
      const text = typeof e?.message === 'string' && e.message ? e.message : '未知错误';
      return (
        <Result
          status="error"
          title="页面出错了"
          subTitle={text}
          extra={
            <Button type="primary" onClick={() => this.setState({ error: null })}>
              重试
            </Button>
          }
        />
      );
    }
    return this.props.children;
  }
}
