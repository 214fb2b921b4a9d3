export * from './app';
export * from './prefs';
export * from './project';
export * from './misc';
export * from './ai';
