// One outline generation, kept in the shared outline slot so it goes on while the user is on another page. The
// streamed pieces fill the slot as they come (the application root's listener); the command's answer is the
// whole outline and ends the run, so pieces or endings of a run started elsewhere (an AI client over MCP, whose
// pieces reach the window too) neither end it nor stay in the outline.
import { aiApi, reportError } from '../../api';
import type { OutlineRequest } from '../../api/types';
import { message } from '../../lib/feedback';
import { useAiOutputStore } from '../../store/ai';

export async function generateOutline(request: OutlineRequest): Promise<void> {
  const slot = useAiOutputStore.getState();
  if (slot.outline.generating) return;
  slot.startOutline();
  try {
    const text = await aiApi.generateOutline(request);
    useAiOutputStore.getState().finishOutline(typeof text === 'string' ? text : undefined);
  } catch (e) {
    // The outline from before the run comes back; without one, what arrived so far stays.
    const restored = useAiOutputStore.getState().failOutline();
    reportError(e);
    if (restored) message().info('已恢复生成前的大纲');
  }
}
