// A clip that fails after its submit was accepted fails in the background, minutes later, often while the
// writer looks elsewhere: it is told once, as a message naming the shot, whatever panel is on screen.
import { useRef } from 'react';
import type { StoryboardShot } from '../../api';
import { useEvent } from '../../hooks/useEvent';
import { message } from '../../lib/feedback';

// Tasks told already, across views (a layout switch builds the other layout).
const told = new Set<number>();

export function useClipFailures(shots: () => readonly StoryboardShot[]) {
  // Tasks seen running: their submit was accepted and they went on in the background.
  const background = useRef(new Set<number>());
  useEvent('media://task-progress', (p) => {
    if (!p || p.kind !== 'video') return;
    if (p.phase === 'running') {
      background.current.add(p.taskId);
      return;
    }
    if (p.phase !== 'failed' || told.has(p.taskId)) return;
    const shot = shots().find((s) => s.id === p.shotId);
    if (!shot || !background.current.has(p.taskId)) return;
    told.add(p.taskId);
    background.current.delete(p.taskId);
    message().error(`镜 ${shot.shot_no} 视频生成失败${p.error ? `：${p.error}` : ''}`);
  });
}
