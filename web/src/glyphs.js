// Small inline images of the screens, drawn for this page.

export const appleGlyph =
  '<svg class="glyph" width="18" height="18" viewBox="2.5 1.8 19 19" aria-hidden="true">' +
  '<path fill="#fff" d="M12 7.3c-1.1 0-2.2-.8-3.5-.8C5.9 6.5 4 8.7 4 11.8c0 4 2.8 8.9 5 8.9.9 0 1.7-.6 3-.6s2.1.6 3 .6c2.2 0 5-4.9 5-8.9 0-3.1-1.9-5.3-4.5-5.3-1.3 0-2.4.8-3.5.8z"/>' +
  '<path fill="#fff" d="M12.2 5.8c.1-2 1.6-3.6 3.6-3.8-.1 2-1.6 3.6-3.6 3.8z"/>' +
  '</svg>';

export const googleGlyph =
  '<svg class="glyph" width="18" height="18" viewBox="0 0 24 24" fill="none" stroke-width="3.6" aria-hidden="true">' +
  '<path stroke="#EA4335" d="M17.66 6.34A8 8 0 0 0 4.48 9.26"/>' +
  '<path stroke="#FBBC05" d="M4.48 9.26A8 8 0 0 0 4.48 14.74"/>' +
  '<path stroke="#34A853" d="M4.48 14.74A8 8 0 0 0 17.66 17.66"/>' +
  '<path stroke="#4285F4" d="M17.66 17.66A8 8 0 0 0 20 12H12"/>' +
  '</svg>';

export const chevronDown =
  '<svg class="ws-combo-caret" width="14" height="14" viewBox="0 0 24 24" fill="none" stroke="currentColor" ' +
  'stroke-width="2.4" stroke-linecap="round" stroke-linejoin="round" aria-hidden="true"><path d="M6 9l6 6 6-6"/></svg>';
