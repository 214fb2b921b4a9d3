// @vitest-environment node
import { describe, expect, it } from 'vitest';
import { invoke } from '../api/client';
import { checkUnscripted, fakeBackend } from './fakeBackend';

describe('the test back end', () => {
  it('answers a scripted command, fails an unscripted one naming it, and fails the test for it afterwards', async () => {
    const backend = fakeBackend({ list_characters: () => [] });
    expect(await invoke('list_characters', { projectId: 1 })).toEqual([]);
    // A page that swallows the failure still leaves it to the check after the test.
    await invoke('list_film_tasks', { chapterId: 2 }).catch(() => {});
    await expect(invoke('delete_project', { id: 3 })).rejects.toThrow('the test did not script the command "delete_project"');
    expect(backend.calls.map((c) => c.cmd)).toEqual(['list_characters', 'list_film_tasks', 'delete_project']);
    expect(() => checkUnscripted()).toThrow(
      'the test did not script the command "list_film_tasks"; the test did not script the command "delete_project"',
    );
    // Each is told once.
    expect(() => checkUnscripted()).not.toThrow();
  });
});
