// Module preloading for engines that do not know <link rel="modulepreload">: fetch such
// links (present or added later) so that the module is in the cache when it is imported.
(function preloadModules() {
  const doc = globalThis.document;
  if (!doc) return;
  const relList = doc.createElement('link').relList;
  if (relList && relList.supports && relList.supports('modulepreload')) return;

  const fetchOptions = (link) => {
    const options = {};
    if (link.integrity) options.integrity = link.integrity;
    if (link.referrerPolicy) options.referrerPolicy = link.referrerPolicy;
    if (link.crossOrigin === 'use-credentials') options.credentials = 'include';
    else if (link.crossOrigin === 'anonymous') options.credentials = 'omit';
    else options.credentials = 'same-origin';
    return options;
  };
  const preload = (link) => {
    if (link.dataset.preloaded) return;
    link.dataset.preloaded = 'true';
    doc.defaultView?.fetch?.(link.href, fetchOptions(link)).catch(() => {});
  };

  for (const link of doc.querySelectorAll('link[rel="modulepreload"]')) preload(link);
  const Observer = doc.defaultView?.MutationObserver;
  if (!Observer) return;
  new Observer((mutations) => {
    for (const mutation of mutations) {
      for (const node of mutation.addedNodes) {
        if (node.tagName === 'LINK' && node.rel === 'modulepreload') preload(node);
      }
    }
  }).observe(doc, { childList: true, subtree: true });
})();
