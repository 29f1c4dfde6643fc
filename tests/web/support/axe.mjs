// axe-core in the page under test: the WCAG 2.2 AA rules (and those of 2.0 and 2.1 under them).
// The page's own rules for scripts stay in force: axe is put in by the browser's protocol, not as
// a script element of the page.
import {readFileSync} from 'node:fs';
import {createRequire} from 'node:module';

const source = readFileSync(createRequire(import.meta.url).resolve('axe-core/axe.min.js'), 'utf8');
const TAGS = ['wcag2a', 'wcag2aa', 'wcag21a', 'wcag21aa', 'wcag22a', 'wcag22aa'];

// The rules the page breaks as it stands, each with the first few elements that break it.
export async function axeViolations(page) {
  if (!(await page.evaluate(() => typeof window.axe === 'object'))) await page.evaluate(source);
  return page.evaluate(async (tags) => {
    const result = await window.axe.run(document, {
      runOnly: {type: 'tag', values: tags},
      resultTypes: ['violations'],
    });
    return result.violations.map(
        (v) => ({
          id: v.id,
          impact: v.impact,
          nodes: v.nodes.slice(0, 4).map((n) => `${n.target.join(' ')}: ${n.failureSummary}`),
        }));
  }, TAGS);
}
