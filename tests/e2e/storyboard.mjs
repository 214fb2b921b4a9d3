// What the storyboard walks share: a work with a chapter (and shots), the list layout of its storyboard opened in
// the workspace, clips made by ffmpeg, and media requests the page makes.
import { execFileSync } from 'node:child_process';
import { join } from 'node:path';
import { call, makeCurrentWork } from './helpers.mjs';

export const CHAPTER_TEXT = '雨夜，林远推开旧书店的门。柜台后的老人抬起头：“你终于来了。”窗外雷声滚过，灯光一闪。';

// A shot draft with every field the back end reads.
export function shotDraft(i, over = {}) {
  return {
    scene: `旧书店${i}`,
    shot_type: '中景',
    visual_kind: '',
    characters: ['林远'],
    action: `林远推门${i}`,
    dialogue: '',
    narration: '',
    emotion: '紧张',
    camera: '推镜',
    angle: '平视',
    composition: '对称',
    lens: '标准',
    lighting: '侧光',
    speaker: '林远',
    image_prompt: `雨夜书店，少年推门，第${i}镜`,
    negative_prompt: '模糊',
    ...over,
  };
}

// A new current work with one chapter, and `shots` drafts stored as its storyboard.
export async function storyboardWork(serve, { shots = [], title = '雨夜书店', contentType } = {}) {
  const input = { title, genre: '悬疑' };
  if (contentType) input.content_type = contentType;
  const projectId = await makeCurrentWork(serve, input);
  const chapterId = await call(serve, 'create_chapter', { input: { project_id: projectId, title: '第一章', content: CHAPTER_TEXT } });
  let stored = [];
  if (shots.length) stored = await call(serve, 'save_storyboard_from_draft', { projectId, chapterId, shots, replace: true });
  return { projectId, chapterId, shots: stored };
}

// The workspace on the chapter's storyboard, list layout.
export async function openList(w, page) {
  await page.goto(`${w.serve.url}#/workspace`);
  const view = page.getByText('分镜', { exact: true }).first();
  const list = page.locator('.storyboard-list');
  await Promise.race([view.waitFor(), list.waitFor()]);
  if (!(await list.isVisible())) {
    await view.click();
    await page.getByText('列表', { exact: true }).first().click();
  }
  await list.waitFor();
  return list;
}

// The list's card of a shot (its stored row, or its id), found by the shot: the virtual list draws and drops
// cards as it scrolls and re-renders, so a card's place says nothing about which shot it shows.
export const card = (page, shot) => page.locator(`.shot-card[data-shot-id="${shot?.id ?? shot}"]`);

// A short H.264 clip made by ffmpeg, `seconds` long, in the folder `dir`.
export function makeClip(dir, name, seconds = 2, colour = 'teal') {
  const out = join(dir, name);
  execFileSync(
    'ffmpeg',
    ['-v', 'error', '-y', '-f', 'lavfi', '-i', `color=c=${colour}:s=360x640:d=${seconds}:r=24`, '-c:v', 'libx264', '-pix_fmt', 'yuv420p', '-movflags', '+faststart', out],
    { stdio: 'ignore' },
  );
  return out;
}

// A short voice-over made by ffmpeg (a tone), as MP3.
// Clips are made while the event loop waits: let it see the connections the program closed meanwhile before
// the next call.
export async function clipsOf(names, make) {
  const files = names.map(make);
  await new Promise((r) => setTimeout(r, 200));
  return files;
}

// The last save dialog the page opened, as the shell was asked.
export async function lastSaveDialog(serve) {
  const log = await serve.windowRequests();
  return log.filter((r) => r.service === 'dialog' && r.op === 'save').at(-1)?.args;
}

export function makeVoice(dir, name, seconds = 1) {
  const out = join(dir, name);
  execFileSync('ffmpeg', ['-v', 'error', '-y', '-f', 'lavfi', '-i', `sine=frequency=440:duration=${seconds}`, '-c:a', 'libmp3lame', out], {
    stdio: 'ignore',
  });
  return out;
}

// Answers of the data folder's files the page loads (players, pictures), with their status.
export function watchAssets(page) {
  const seen = [];
  page.on('response', (r) => {
    if (r.url().includes('/__asset/')) seen.push({ url: decodeURIComponent(r.url().split('?')[0]), status: r.status() });
  });
  return seen;
}

// The workspace on the chapter's storyboard, studio layout.
export async function openStudio(w, page) {
  await page.goto(`${w.serve.url}#/workspace`);
  const view = page.getByText('分镜', { exact: true }).first();
  const studio = page.locator('.storyboard-studio');
  await Promise.race([view.waitFor(), studio.waitFor()]);
  if (!(await studio.isVisible())) {
    await view.click();
    const choice = page.getByText('编排', { exact: true }).first();
    if (await choice.isVisible()) await choice.click();
  }
  await studio.waitFor();
  return studio;
}
