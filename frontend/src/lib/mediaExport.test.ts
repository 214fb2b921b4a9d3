// @vitest-environment node
import { afterEach, describe, expect, it } from 'vitest';
import { setTransport, type Transport } from '../api/transport';
import { argsOf, recordFeedback } from '../test/recordFeedback';
import { setFeedback } from './feedback';
import { exportMediaFile, fileExtension, shotMediaName } from './mediaExport';

afterEach(() => {
  setTransport(null);
  setFeedback(null);
});

// A shell whose save dialog answers `answer` and whose export command fails when told to.
function shell(answer: string | null, fail?: unknown) {
  const seen: string[] = [];
  let saveOptions: unknown;
  const t: Transport = {
    name: 'ipc',
    invoke: async (cmd, args) => {
      seen.push(`${cmd} ${JSON.stringify(args)}`);
      if (fail) throw fail;
      return null;
    },
    listen: async () => () => {},
    service: async (service, op, args) => {
      seen.push(`${service}.${op}`);
      saveOptions = args;
      return answer;
    },
    convertFileSrc: (p) => p,
  };
  setTransport(t);
  return { seen, options: () => saveOptions };
}

describe('exporting a stored media file', () => {
  it.each([
    ['a clip', 'storyboard_videos/shot_7_20240101.mp4', '分镜7_视频', { defaultPath: '分镜7_视频.mp4', filters: [{ name: 'MP4', extensions: ['mp4'] }] }],
    ['a picture', 'storyboard_images/7.png', '分镜7_出图', { defaultPath: '分镜7_出图.png', filters: [{ name: 'PNG', extensions: ['png'] }] }],
    ['a file without extension (a dot in a folder name only)', 'storyboard_audios/v1.2/voice', '分镜7_配音', { defaultPath: '分镜7_配音' }],
  ])('%s: proposes the name with the extension, copies, says so', async (_name, rel, name, options) => {
    const fb = recordFeedback();
    const { seen, options: given } = shell('/home/u/out');
    await exportMediaFile(rel, name);
    expect(given()).toEqual(options);
    expect(seen).toEqual(['dialog.save', `export_media_file ${JSON.stringify({ relPath: rel, dest: '/home/u/out' })}`]);
    expect(argsOf(fb, 'message.success')).toEqual(['已导出']);
  });

  it.each([null, '', undefined])('without a stored file (%j) says there is nothing and asks nothing', async (rel) => {
    const fb = recordFeedback();
    const { seen } = shell('/x');
    await exportMediaFile(rel, '分镜1_视频');
    expect(seen).toEqual([]);
    expect(fb).toEqual([{ kind: 'message.info', arg: '还没有可导出的文件' }]);
  });

  it('a cancelled dialog copies nothing and says nothing', async () => {
    const fb = recordFeedback();
    const { seen } = shell(null);
    await exportMediaFile('storyboard_videos/a.mp4', '分镜1_视频');
    expect(seen).toEqual(['dialog.save']);
    expect(fb).toEqual([]);
  });

  it('a failed copy shows its message', async () => {
    const fb = recordFeedback();
    shell('/x.mp4', { code: 'IO_ERROR', message: 'IO 错误: 磁盘已满' });
    await exportMediaFile('storyboard_videos/a.mp4', '分镜1_视频');
    expect(argsOf(fb, 'message.error')).toEqual(['IO 错误: 磁盘已满']);
    expect(argsOf(fb, 'message.success')).toEqual([]);
  });

  it('names and extensions', () => {
    expect([shotMediaName(3, 'image'), shotMediaName(3, 'video'), shotMediaName(3, 'audio')]).toEqual([
      '分镜3_出图',
      '分镜3_视频',
      '分镜3_配音',
    ]);
    expect([fileExtension('a/b.c/d'), fileExtension('a\\x.webm'), fileExtension('x.tar.gz')]).toEqual(['', 'webm', 'gz']);
  });
});
