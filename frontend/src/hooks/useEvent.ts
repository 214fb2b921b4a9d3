import { useEffect, useRef } from 'react';
import { subscribe } from '../api/client';

// Listens for a back-end event while the component is mounted. The handler may change between renders.
export function useEvent<T = unknown>(event: string, handler: (payload: T) => void): void {
  const ref = useRef(handler);
  ref.current = handler;
  useEffect(() => subscribe<T>(event, (p) => ref.current(p)), [event]);
}
