import { useEffect } from 'react';
import { useNavigate } from '../lib/router';
import { useLoad } from '../hooks/useLoad';
import { startupConfig } from '../lib/startupConfig';

// "/" goes to the library once onboarding has been left, else (and on any failure) to onboarding.
export function RootRedirect() {
  const navigate = useNavigate();
  const onboarded = useLoad(() => startupConfig('onboarded'), [], { report: false });
  const { loading, data } = onboarded;
  useEffect(() => {
    if (!loading) navigate(data === 'true' ? '/library' : '/onboarding', { replace: true });
  }, [loading, data, navigate]);
  return <div className="root-wait" />;
}
