// Reads every picture reference a document shows, in document order, open shadow trees included,
// as the page wrote it: each <img>'s srcset (with its current source to fall back on), <video>
// posters, SVG <image> references and every element's computed background layers, an
// image-set() as its candidates. Choosing among candidates and resolving is left to the caller.
(() => {
  const items = [];
  const splitTop = (text) => {
    const parts = [];
    let depth = 0, quote = '', start = 0;
    for (let i = 0; i < text.length; i++) {
      const c = text[i];
      if (quote) { if (c === '\\') i++; else if (c === quote) quote = ''; continue; }
      if (c === '"' || c === "'") quote = c;
      else if (c === '(') depth++;
      else if (c === ')') depth--;
      else if (c === ',' && depth === 0) { parts.push(text.slice(start, i).trim()); start = i + 1; }
    }
    parts.push(text.slice(start).trim());
    return parts;
  };
  const urlPattern = /^url\(\s*(?:"((?:[^"\\]|\\.)*)"|'((?:[^'\\]|\\.)*)'|([^)]*?))\s*\)|^"((?:[^"\\]|\\.)*)"/;
  const urlOf = (text) => {
    const m = urlPattern.exec(text);
    if (!m) return null;
    const v = [m[1], m[2], m[3], m[4]].find((x) => x !== undefined);
    return { url: v.replace(/\\(.)/g, '$1'), rest: text.slice(m[0].length).trim() };
  };
  const backgrounds = (value) => {
    if (!value || value === 'none') return;
    for (const layer of splitTop(value)) {
      const set = /^(?:-webkit-)?image-set\(([\s\S]*)\)$/.exec(layer);
      if (set) {
        const candidates = [];
        for (const c of splitTop(set[1])) {
          const u = urlOf(c);
          if (u) candidates.push([u.url, u.rest]);
        }
        items.push(['i', candidates]);
      } else {
        const u = urlOf(layer);
        if (u) items.push(['u', u.url]);
      }
    }
  };
  const visit = (root) => {
    for (const el of root.querySelectorAll('*')) {
      const name = el.localName;
      if (name === 'img' && el.namespaceURI === 'http://www.w3.org/1999/xhtml') {
        items.push(['s', el.getAttribute('srcset') || '', el.currentSrc || el.getAttribute('src') || '',
                    el.getAttribute('sizes') || '']);
      } else if (name === 'video' && el.getAttribute('poster')) {
        items.push(['u', el.getAttribute('poster')]);
      } else if (name === 'image' && el.namespaceURI === 'http://www.w3.org/2000/svg') {
        items.push(['u', el.getAttribute('href') || el.getAttributeNS('http://www.w3.org/1999/xlink', 'href') || '']);
      }
      backgrounds(getComputedStyle(el).backgroundImage);
      backgrounds(getComputedStyle(el, '::before').backgroundImage);
      backgrounds(getComputedStyle(el, '::after').backgroundImage);
      if (el.shadowRoot) visit(el.shadowRoot);
    }
  };
  visit(document);
  return { base: document.baseURI, items };
})()
