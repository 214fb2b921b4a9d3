import { useEffect, useRef } from 'react';
import { subscribe } from '../api/client';
import type { EventName, Events } from '../api/events';

// Listens for a back-end event while the component is mounted; the payload's type is the event's in the
// events table. The handler may change between renders.
export function useEvent<E extends EventName>(event: E, handler: (payload: Events[E]) => void): void {
  const ref = useRef(handler);
  ref.current = handler;
  useEffect(() => subscribe(event, (p) => ref.current(p)), [event]);
}
