// Markup safety and small DOM helpers shared by the screens.

export function escapeHtml(text) {
  return String(text ?? '')
    .replaceAll('&', '&amp;')
    .replaceAll('<', '&lt;')
    .replaceAll('>', '&gt;')
    .replaceAll('"', '&quot;')
    .replaceAll("'", '&#39;');
}

// The text of a failed call: a command rejects with its error text; anything the page threw
// itself reads "Error: " and its message.
export function failureText(failure) {
  return typeof failure === 'string' ? failure : String(failure);
}

// A payload field as a text that counts: a non-empty string, else the empty text.
export function textField(object, name) {
  const value = object && typeof object === 'object' ? object[name] : undefined;
  return typeof value === 'string' ? value : '';
}

export function flagField(object, name) {
  return Boolean(object && typeof object === 'object' && object[name] === true);
}

export function isNonEmptyText(value) {
  return typeof value === 'string' && value !== '';
}

// Builds one element from trusted markup (all outside texts in it already escaped).
export function elementFrom(document, markup) {
  const template = document.createElement('template');
  template.innerHTML = markup.trim();
  return template.content.firstElementChild;
}
