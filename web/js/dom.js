// Building page elements. Every value goes in as text (textContent) or as an attribute, never as
// markup.
export function el(tag, props = {}, children = []) {
  const node = document.createElement(tag);
  for (const [name, value] of Object.entries(props)) {
    if (name === 'text')
      node.textContent = value;
    else if (name === 'className')
      node.className = value;
    else
      node.setAttribute(name, value);
  }
  node.append(...children);
  return node;
}

// Puts a message in a region of the page: { ok, text } as the messages module gives them.
export function showMessage(region, {ok, text}) {
  region.textContent = text;
  region.dataset.state = ok ? 'ok' : 'error';
  region.hidden = false;
}

export const plural = (n, word) => `${n} ${word}${n === 1 ? '' : 's'}`;
