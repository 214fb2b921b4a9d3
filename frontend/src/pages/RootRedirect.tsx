import { useEffect } from 'react';
import { useNavigate } from 'react-router-dom';
import { startupConfig } from '../lib/startupConfig';

// "/" goes to the library once onboarding has been left, else (and on any failure) to onboarding.
export function RootRedirect() {
  const navigate = useNavigate();
  useEffect(() => {
    let mounted = true;
    startupConfig('onboarded').then(
      (v) => mounted && navigate(v === 'true' ? '/library' : '/onboarding', { replace: true }),
      () => mounted && navigate('/onboarding', { replace: true }),
    );
    return () => {
      mounted = false;
    };
  }, [navigate]);
  return <div className="root-wait" />;
}
