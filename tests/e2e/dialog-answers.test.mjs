// The served program as the page walks run it: HOME and the XDG folders in the walk's own temporary folder, file
// dialogs answered from a file, and the page's window, opener, dialog and process requests written to a log.
import assert from 'node:assert/strict';
import { readFileSync, writeFileSync } from 'node:fs';
import { homedir, tmpdir } from 'node:os';
import { join } from 'node:path';
import { describe, it } from 'node:test';
import { answerDialogs, call, pageWalks, waitFor } from './helpers.mjs';

describe('dialog answers from a file and the window log', () => {
  const w = pageWalks({ serve: { dialogAnswersFile: true, windowLog: true } });

  it("the served program's HOME and XDG folders are the walk's temporary ones", async () => {
    const { serve } = w;
    const env = Object.fromEntries(
      readFileSync(`/proc/${serve.pid}/environ`, 'utf8')
        .split('\0')
        .filter(Boolean)
        .map((e) => [e.slice(0, e.indexOf('=')), e.slice(e.indexOf('=') + 1)]),
    );
    assert.equal(env.HOME, serve.home);
    assert.ok(serve.root.startsWith(tmpdir()));
    assert.notEqual(env.HOME, homedir());
    for (const name of ['HOME', 'XDG_DATA_HOME', 'XDG_CONFIG_HOME', 'XDG_CACHE_HOME', 'XDG_STATE_HOME']) {
      assert.ok(env[name].startsWith(serve.root + '/'), `${name}=${env[name]}`);
    }
    const info = await call(serve, 'get_system_info');
    assert.ok(info.data_dir.startsWith(serve.root + '/'), info.data_dir);
  });

  it('a novel opened through the open dialog is previewed, and a site opened from the publish page is logged with its URL', async () => {
    const { serve, files } = w;
    const novel = join(files, '雪夜.txt');
    writeFileSync(novel, '第一章 初雪\n雪落了一夜。\n\n第二章 归途\n他踏雪回家。\n');
    // A cancel, then the novel; the third dialog finds no line left and is cancelled too.
    await answerDialogs(serve, null, novel);

    const page = await w.open('/import-export');
    const pick = page.getByText('点击选择 .txt / .md 文件');
    await pick.click();
    await waitFor(async () => serve.windowLog().filter((r) => r.service === 'dialog').length === 1);
    assert.equal(await page.getByText('章节切分').count(), 0);
    await pick.click();
    await page.getByText('✓ 雪夜.txt · 识别到 2 章').waitFor();
    await pick.click();
    await waitFor(async () => serve.windowLog().filter((r) => r.service === 'dialog').length === 3);
    await page.getByText('✓ 雪夜.txt · 识别到 2 章').waitFor();

    await page.goto(`${serve.url}#/publish`);
    const fanqie = page.locator('.platform-card', { hasText: '番茄小说' });
    await fanqie.getByRole('button', { name: '作者中心' }).click();
    const opened = await waitFor(async () => serve.windowLog().find((r) => r.service === 'opener'));
    assert.equal(opened.op, 'openUrl');
    assert.match(opened.args.url, /^https:\/\/[^/]+\//);

    // Each dialog is logged with the options the page sent; the log file and the test route hold the same requests.
    const log = serve.windowLog();
    const dialogs = log.filter((r) => r.service === 'dialog');
    assert.deepEqual(dialogs.map((r) => r.op), ['open', 'open', 'open']);
    for (const d of dialogs) assert.equal(typeof d.args, 'object');
    assert.deepEqual(dialogs[0].args, dialogs[1].args);
    const fromRoute = (await serve.windowRequests()).filter((r) => r.service !== 'app');
    assert.deepEqual(fromRoute, log);
    await w.end(page);
  });
});
