// Loads data for a component: calls the loader at mount and whenever the dependencies change, tells whether a
// call is running, keeps the result and reports a failure (the missing-setting dialogs or an error message).
import { useCallback, useEffect, useRef, useState, type DependencyList } from 'react';
import { normalizeError, reportError, type ReportOptions } from '../api/errors';
import type { AppErrorInfo } from '../api/types';

export interface LoadOptions<T> {
  // The value of `data` before the first answer and after a dependency change.
  initial?: T;
  // How a failure is reported: false stays silent (the component shows it its own way or not at all).
  report?: boolean | ReportOptions;
  // Keep the previous result while the call after a dependency change runs (a list reloaded with a new
  // filter), instead of falling back to `initial`.
  keep?: boolean;
}

export interface Loaded<T> {
  data: T | undefined;
  // True from mount until the first answer, and while any later call runs.
  loading: boolean;
  // The last call's failure, normalised; null after a success.
  error: AppErrorInfo | null;
  // Calls the loader again with the current dependencies; the promise settles when the answer is in.
  reload: () => Promise<void>;
  // Replaces the kept result (after a change the component made itself).
  setData: (data: T | undefined) => void;
}

export function useLoad<T>(load: () => Promise<T>, deps: DependencyList, options: LoadOptions<T> = {}): Loaded<T> {
  const [data, setData] = useState<T | undefined>(options.initial);
  const [loading, setLoading] = useState(true);
  const [error, setError] = useState<AppErrorInfo | null>(null);
  const latest = useRef({ load, options });
  latest.current = { load, options };
  // Each call takes a number; only the newest call's answer is kept, and none after the unmount.
  const seq = useRef(0);
  const mounted = useRef(false);

  const run = useCallback(async () => {
    const mine = ++seq.current;
    const current = () => mounted.current && mine === seq.current;
    setLoading(true);
    try {
      const value = await latest.current.load();
      if (!current()) return;
      setData(value);
      setError(null);
    } catch (e) {
      if (!current()) return;
      setError(normalizeError(e));
      const report = latest.current.options.report ?? true;
      if (report !== false) reportError(e, report === true ? {} : report);
    }
    if (current()) setLoading(false);
  }, []);

  useEffect(() => {
    mounted.current = true;
    if (!latest.current.options.keep) {
      setData(latest.current.options.initial);
      setError(null);
    }
    void run();
    return () => {
      mounted.current = false;
    };
    // The loader is read through a ref: only the listed dependencies start a new call.
  }, deps);

  return { data, loading, error, reload: run, setData };
}
