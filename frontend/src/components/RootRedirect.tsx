import { useEffect } from 'react';
import { useNavigate } from '../lib/router';
import { useLoad } from '../hooks/useLoad';
import { startupConfig } from '../lib/startupConfig';

// Where "/" leads: the library once onboarding has been left, else (and on any failure) onboarding.
export const startRoute = (onboarded: string | null | undefined) => (onboarded === 'true' ? '/library' : '/onboarding');

// "/" waits for the answer, then goes where startRoute says.
export function RootRedirect() {
  const navigate = useNavigate();
  const onboarded = useLoad(() => startupConfig('onboarded'), [], { report: false });
  const { loading, data } = onboarded;
  useEffect(() => {
    if (!loading) navigate(startRoute(data), { replace: true });
  }, [loading, data, navigate]);
  return <div className="root-wait" />;
}
