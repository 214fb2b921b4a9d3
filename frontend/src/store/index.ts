// Stores are created pure (annotated), so a chunk carries only the stores its modules use.
export * from './app';
export * from './prefs';
export * from './project';
export * from './misc';
export * from './ai';
