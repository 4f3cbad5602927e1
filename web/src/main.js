// The page's entry point. The window shell's API comes first, then module preloading, then
// the page itself.
import * as shellApi from './shell-api.js';
import './module-preload.js';
import { createPage, startPage } from './page.js';

startPage(createPage({ shell: shellApi, document, window }));
