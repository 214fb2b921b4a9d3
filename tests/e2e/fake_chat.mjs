// The fake provider program as the chat provider of a served data folder: its replies come from a script, one
// per chat request in order, and every request is logged.
import { spawn } from 'node:child_process';
import { existsSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { dirname, join } from 'node:path';

export async function startFakeChat(serve, replies) {
  const program = process.env.FAKE_PROVIDER ?? join(dirname(process.env.TZ_DEV), 'tools/fake-provider/fake-provider');
  const dir = mkdtempSync(join(tmpdir(), 'tz-e2e-fake-'));
  writeFileSync(join(dir, 'script.json'), JSON.stringify(replies));
  const log = join(dir, 'requests.log');
  const child = spawn(program, ['--script', join(dir, 'script.json'), '--log', log], { stdio: ['ignore', 'pipe', 'inherit'] });
  const url = await new Promise((resolve, reject) => {
    let out = '';
    child.stdout.on('data', (d) => {
      out += d;
      const m = out.match(/^(http:\/\/127\.0\.0\.1:\d+)/m);
      if (m) resolve(m[1]);
    });
    child.on('exit', (code) => reject(new Error(`fake-provider ended (${code})`)));
  });
  const made = await serve.invoke('create_provider', {
    input: { name: '测试聊天', endpoint: `${url}/v1`, model: 'fake-chat', kind: 'chat', api_key: 'sk-test', enabled: true, is_default: true },
  });
  if (!made.ok) throw new Error(`create_provider: ${JSON.stringify(made)}`);
  return {
    url,
    providerId: made.data,
    // The bodies of the chat requests received so far, parsed.
    chatRequests: () =>
      existsSync(log)
        ? readFileSync(log, 'utf8')
            .split('\n')
            .filter(Boolean)
            .map((l) => JSON.parse(l))
            .filter((r) => r.path.endsWith('/chat/completions'))
            .map((r) => JSON.parse(r.body))
        : [],
    stop: () => {
      child.kill('SIGTERM');
      rmSync(dir, { recursive: true, force: true });
    },
  };
}

// Opens the interface on a route with a current work, past onboarding.
export async function openWithWork(browser, serve, route, input) {
  const projectId = input ? (await serve.invoke('create_project', { input })).data : null;
  await serve.invoke('set_config', { key: 'onboarded', value: 'true' });
  if (projectId) await serve.invoke('set_config', { key: 'last_project_id', value: String(projectId) });
  const page = await browser.newPage({ viewport: { width: 1330, height: 830 } });
  const problems = [];
  page.on('pageerror', (e) => problems.push(e.message));
  page.on('console', (m) => {
    if (m.type() === 'error' || m.type() === 'warning') problems.push(m.text());
  });
  await page.goto(serve.url + `#${route}`);
  return { page, projectId, problems };
}
