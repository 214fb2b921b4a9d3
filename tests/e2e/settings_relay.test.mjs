// The settings page's AI section against the real back end and the fake relay: the relay key, endpoint, test,
// model fetch and model pickers, and the narrator voice and style.
// test time limit: 480
import assert from 'node:assert/strict';
import { existsSync, readFileSync, readdirSync } from 'node:fs';
import { join } from 'node:path';
import { after, before, describe, it } from 'node:test';
import { call, chatAnswer, pageWalks, pickOption, startFakeProvider, toast, waitFor } from './helpers.mjs';

const KEY = 'sk-relay-e2e-7f3a9c';
const BUILTIN_CHAT = ['deepseek-v3.2', 'claude-opus-4-8', 'gpt-5.1', 'gpt-5.4', 'kimi-k2.6', 'glm-4.7'];

// The relay's model list: one name per kind, sorted by what each model makes.
const MODEL_LIST = {
  data: [
    { id: 'relay-chat-x', supported_endpoint_types: ['openai'] },
    { id: 'relay-painter-x', supported_endpoint_types: ['image-generation'] },
    { id: 'relay-video-x', supported_endpoint_types: ['openai'] },
    { id: 'relay-tts-x', supported_endpoint_types: ['openai'] },
  ],
};

// Every file under a folder, read as text.
function filesUnder(dir) {
  if (!existsSync(dir)) return [];
  return readdirSync(dir, { recursive: true, withFileTypes: true })
    .filter((e) => e.isFile())
    .map((e) => join(e.parentPath ?? e.path, e.name));
}

async function catalogue(serve) {
  const r = await serve.invoke('get_config', { key: 'orvanta_model_catalog' });
  return r.ok ? JSON.parse(r.data) : r.error;
}

describe('settings: relay, models and narrator voice', () => {
  const w = pageWalks();
  let fake;
  let endpoint;
  before(async () => {
    fake = await startFakeProvider();
    endpoint = `${fake.base}/orvanta/v1`;
  });
  after(() => fake?.stop());

  it('a fresh data folder has no relay provider and no stored catalogue', async () => {
    assert.equal((await catalogue(w.serve)).code, 'NOT_FOUND');
    const page = await w.open('/settings');
    await page.getByText('不出本机、不入对话').waitFor();
    assert.equal(await page.locator('#relay-key').getAttribute('placeholder'), '输入TessalyVelmora API Key（sk-...）');
    assert.equal(await page.getByRole('button', { name: '查看已存密钥' }).count(), 0);
    for (const kind of ['chat', 'image', 'video', 'tts']) assert.equal(await page.locator(`#model-${kind}`).inputValue(), '');
    await page.getByRole('button', { name: '保存' }).click();
    await toast(page, '请先填写TessalyVelmora API Key');
    assert.deepEqual(await call(w.serve, 'list_providers'), []);
    await w.end(page);
  });

  it('key and endpoint saved, tested with the stored key, models fetched into the catalogue, a custom model saved', async () => {
    await fake.script('/orvanta/v1/chat/completions', [chatAnswer('pong')]);
    await fake.script('GET /orvanta/v1/models', [{ json: MODEL_LIST }]);

    const page = await w.open('/settings');
    await page.getByText('TessalyVelmora API Key').first().waitFor();
    await page.locator('#relay-key').fill(`  ${KEY} `);
    await page.getByRole('button', { name: '高级设置（API 端点）' }).click();
    await page.getByText('默认 https://api.orvanta.ai/v1，非必要请勿修改（视频需端点含 orvanta 才能正常出片）。').waitFor();
    await page.getByLabel('API 端点（Base URL）').fill(endpoint);
    await page.getByRole('button', { name: '保存' }).click();
    await toast(page, '已保存');

    const providers = await call(w.serve, 'list_providers');
    assert.deepEqual(
      providers.map((p) => [p.name, p.kind, p.endpoint, p.enabled, p.has_key]),
      [
        ['TessalyAIVelmora', 'chat', endpoint, true, true],
        ['TessalyAIVelmora 生图', 'image', endpoint, true, true],
        ['TessalyAIVelmora 视频', 'video', endpoint, true, true],
        ['TessalyAIVelmora 配音', 'tts', endpoint, true, true],
      ],
    );
    assert.equal(await call(w.serve, 'reveal_provider_key', { id: providers[0].id }), KEY);
    // Once the providers are read again the field is empty and says a key is stored.
    await page.getByRole('button', { name: '查看已存密钥' }).waitFor();
    await page.locator('#relay-key[placeholder="已配置，留空则不改；点保存生效"]').waitFor();
    assert.equal(await page.locator('#relay-key').inputValue(), '');

    await page.getByRole('button', { name: '测试连接' }).click();
    await toast(page, '连接成功');
    const chat = (await fake.requests()).filter((r) => r.path === '/orvanta/v1/chat/completions');
    assert.equal(chat.length, 1);
    const auth = chat[0].headers.find(([name]) => name.toLowerCase() === 'authorization');
    assert.equal(auth[1], `Bearer ${KEY}`);
    assert.equal(JSON.parse(chat[0].body).model, 'deepseek-v3.2');

    await page.getByRole('button', { name: '拉取模型' }).click();
    await toast(page, '已拉取 4 个模型并更新清单');
    const fetched = await catalogue(w.serve);
    assert.deepEqual(fetched.chat, [...BUILTIN_CHAT, 'relay-chat-x']);
    assert.deepEqual(fetched.image, ['gpt-image-2', 'glm-image', 'gemini-3-pro-image-preview', 'relay-painter-x']);
    assert.deepEqual(fetched.video, ['doubao-seedance-2.0', 'bytedance-seedance-2.0-fast', 'relay-video-x']);
    assert.deepEqual(fetched.tts, ['glm-tts', 'relay-tts-x']);

    // A custom name is saved with the chat provider and joins the catalogue after the pause.
    const picker = page.locator('#model-chat');
    await picker.click();
    await picker.fill('my-custom-chat');
    await page.keyboard.press('Escape');
    await waitFor(async () => (await call(w.serve, 'list_providers')).find((p) => p.kind === 'chat').model === 'my-custom-chat');
    await waitFor(async () => (await catalogue(w.serve)).chat.at(-1) === 'my-custom-chat');
    assert.deepEqual((await catalogue(w.serve)).chat, [...BUILTIN_CHAT, 'relay-chat-x', 'my-custom-chat']);
    // The silent save kept the stored key.
    assert.equal(await call(w.serve, 'reveal_provider_key', { id: providers[0].id }), KEY);

    // Shown again on the next visit.
    await page.reload();
    await page.locator('#model-chat').waitFor();
    await waitFor(async () => (await page.locator('#model-chat').inputValue()) === 'my-custom-chat');

    // The picker offers the fetched names, filtered without regard to case. What is typed there is a name like
    // any other, stored after the pause (which a busy machine can let pass while the list is read): the custom
    // name is typed back.
    await picker.click();
    await picker.fill('RELAY');
    await page.locator('.ant-select-dropdown:visible .ant-select-item-option', { hasText: 'relay-chat-x' }).waitFor();
    await picker.fill('my-custom-chat');
    await page.keyboard.press('Escape');
    await waitFor(async () => (await call(w.serve, 'list_providers')).find((p) => p.kind === 'chat').model === 'my-custom-chat');

    // The key reached the relay and the key field only: no local storage, no page text, no log.
    const stored = await page.evaluate(() => JSON.stringify({ ...localStorage }) + JSON.stringify({ ...sessionStorage }));
    assert.ok(!stored.includes(KEY), 'the key is not in the page storage');
    assert.ok(!(await page.locator('body').innerText()).includes(KEY));
    assert.ok(w.serve.output().includes('tz-dev serve:'), 'the program\'s output is read');
    assert.ok(!w.serve.output().includes(KEY), 'the program logged no key');
    for (const f of filesUnder(join(w.serve.dataHome, 'com.tessaly.zoriv', 'logs'))) {
      assert.ok(!readFileSync(f, 'utf8').includes(KEY), `${f} holds no key`);
    }
    await w.end(page);
  });

  it('a wrong key fails the test with the relay\'s message and never shows the key', async () => {
    const refusal = { status: 401, json: { error: { message: `invalid api key ${KEY}-bad` } } };
    await fake.script('/orvanta/v1/chat/completions', [refusal, refusal]);
    // The back end's own error text leaves the echoed key out.
    const direct = await w.serve.invoke('test_provider_config', { endpoint, model: 'm', apiKey: `${KEY}-bad`, kind: 'chat' });
    assert.equal(direct.ok, false);
    assert.ok(!direct.error.message.includes(KEY), direct.error.message);
    const page = await w.open('/settings');
    await page.locator('#relay-key').waitFor();
    await page.locator('#relay-key').fill(`${KEY}-bad`);
    await page.getByRole('button', { name: '测试连接' }).click();
    const notice = page.locator('.ant-message-notice', { hasText: '连接失败：' });
    await notice.waitFor();
    assert.ok(!(await notice.innerText()).includes(KEY));
    // The typed key stays as typed, and went into no log.
    assert.equal(await page.locator('#relay-key').inputValue(), `${KEY}-bad`);
    assert.ok(!w.serve.output().includes(KEY), 'the program logged no key');
    await w.end(page);
  });

  it('the stored key shows on request; the narrator voice and style are stored and shown after a reload', async () => {
    const page = await w.open('/settings');
    await page.getByRole('button', { name: '查看已存密钥' }).click();
    await page.locator('#relay-key[type="text"]').waitFor();
    assert.equal(await page.locator('#relay-key').inputValue(), KEY);
    await page.getByRole('button', { name: '隐藏密钥' }).click();
    await page.locator('#relay-key[type="password"]').waitFor();

    const voices = await call(w.serve, 'list_tts_voices');
    assert.ok(voices.length > 0, 'the voice catalogue answers voices');
    const voice = voices[1] ?? voices[0];
    const label = `${voice.label}（${voice.gender === 'male' ? '男' : '女'}）`;
    await page.getByText('分镜没有出场角色音色（如纯旁白）时用此音色；角色已配音色优先。留空则用供应商默认。').waitFor();
    await pickOption(page, page.locator('.ant-select', { has: page.getByLabel('旁白默认音色') }), label);
    const stored = async (key) => (await w.serve.invoke('get_config', { key })).data;
    await waitFor(async () => (await stored('tts_narrator_voice')) === voice.id);

    const style = page.getByPlaceholder('如 沉稳播音腔 / 温柔絮语（仅 CosyVoice）');
    await style.fill('  沉稳播音腔  ');
    await style.blur();
    await waitFor(async () => (await stored('tts_narrator_style')) === '沉稳播音腔');

    await page.reload();
    await page.locator('.settings-voice').getByText(label).waitFor();
    await waitFor(async () => (await style.inputValue()) === '沉稳播音腔');

    // Clearing the voice stores an empty text.
    await page.locator('.settings-voice').hover();
    await page.locator('.settings-voice .ant-select-clear').click();
    await waitFor(async () => (await stored('tts_narrator_voice')) === '');
    await page.getByText('选择旁白音色').waitFor();
    await w.end(page);
  });
  it('an endpoint without the relay word keeps its rows and shows again; an endpoint that is no http(s) URL is refused', async () => {
    const relayRows = async () => (await call(w.serve, 'list_providers')).filter((p) => p.name.startsWith('TessalyAIVelmora'));
    const plain = `${fake.base}/v1`;
    const count = (await call(w.serve, 'list_providers')).length;
    let page = await w.open('/settings');
    await page.locator('#relay-key[placeholder="已配置，留空则不改；点保存生效"]').waitFor();
    await page.getByRole('button', { name: '高级设置（API 端点）' }).click();
    await page.getByLabel('API 端点（Base URL）').fill(plain);
    await page.getByRole('button', { name: '保存' }).click();
    await toast(page, '已保存');
    assert.deepEqual((await relayRows()).map((p) => [p.kind, p.endpoint, p.has_key]), [
      ['chat', plain, true],
      ['image', plain, true],
      ['video', plain, true],
      ['tts', plain, true],
    ]);
    await w.end(page);

    // The next visit shows the stored relay: its key, its endpoint, its models.
    page = await w.open('/settings');
    await page.locator('#relay-key[placeholder="已配置，留空则不改；点保存生效"]').waitFor();
    await waitFor(async () => (await page.locator('#model-chat').inputValue()) === 'my-custom-chat');
    await page.getByRole('button', { name: '高级设置（API 端点）' }).click();
    assert.equal(await page.getByLabel('API 端点（Base URL）').inputValue(), plain);
    // Automatic model saves update the same rows.
    for (const model of ['painter-a', 'painter-b']) {
      await page.locator('#model-image').fill(model);
      await page.keyboard.press('Escape');
      await waitFor(async () => (await relayRows()).find((p) => p.kind === 'image').model === model);
    }
    assert.equal((await call(w.serve, 'list_providers')).length, count);

    // A bad endpoint is named as such on the page and refused by the back end; nothing is stored.
    const before = await call(w.serve, 'list_providers');
    await page.getByLabel('API 端点（Base URL）').fill('not a url');
    await page.getByText('API 端点必须是以 http:// 或 https:// 开头的网址').first().waitFor();
    await page.getByRole('button', { name: '保存' }).click();
    await page.locator('.ant-message-notice', { hasText: 'API 端点必须是以 http:// 或 https:// 开头的网址' }).waitFor();
    const refused = await w.serve.invoke('save_orvanta_config', { input: { endpoint: 'not a url' } });
    assert.equal(refused.ok, false);
    assert.match(refused.error.message, /API 端点必须是以 http:\/\/ 或 https:\/\/ 开头的网址/);
    assert.deepEqual(await call(w.serve, 'list_providers'), before);
    await w.end(page);
  });
});
