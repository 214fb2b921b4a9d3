// Imported first by the entry, so it runs before the rest of the interface's modules are evaluated.
import { prefetchStartupConfig } from './lib/startupConfig';

prefetchStartupConfig();
