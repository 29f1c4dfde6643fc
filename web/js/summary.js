// The register at a glance, above the table: how many records hold each danger level and each
// platform. Each count is a toggle button that filters the table to the records holding it.
import {el} from './dom.js';
import {countBy, levelKind, levelsInUse} from './levels.js';

// Beyond this many values of a field, the rest are summed up in one line, so that a register of
// thousands of platforms still gives a short summary.
const MOST_SHOWN = 12;

const GROUPS = [
  {name: 'danger_level', title: 'Danger level', values: levelsInUse, badge: true},
  {
    name: 'platform_name',
    title: 'Platform',
    values: (records) => countBy(records, 'platform_name')
  },
];


const shownValue = (value) => value === '' ? '(none)' : value;
const records = (count) => `${count} record${count === 1 ? '' : 's'}`;

// A level as a badge: its text, coloured by the kind of level it names.
export function levelBadge(level) {
  return el('bdi', {className: `level level-${levelKind(level)}`, text: level});
}

export class RecordSummary {
  // container: an empty element. onChange(filters): filters maps a field's name to the value the
  // table is filtered to, for each field whose button is pressed.
  constructor(container, onChange) {
    this.container = container;
    this.onChange = onChange;
    this.filters = new Map();
    this.records = [];
    this.buttons = new Map();
    this.render();
  }

  setRecords(records) {
    this.records = records;
    this.render();
  }

  toggle(name, value) {
    if (this.filters.get(name) === value)
      this.filters.delete(name);
    else
      this.filters.set(name, value);
    this.render();
    this.onChange(new Map(this.filters));
  }

  // The buttons are drawn anew each time; the one that had the focus hands it to its successor.
  render() {
    const active = document.activeElement;
    const focused = this.container.contains(active) && active.matches('button.facet') ?
        this.buttons.get(active) :
        null;
    this.buttons = new Map();  // button -> [field name, value]
    const groups = [];
    for (const group of GROUPS) {
      const values = group.values(this.records);
      const chosen = this.filters.get(group.name);
      let shown = values.slice(0, MOST_SHOWN);
      // A pressed button stays, so that it can be released, even when it is no longer in use.
      if (chosen !== undefined && !shown.some((v) => v.value === chosen)) {
        shown = [...shown, values.find((v) => v.value === chosen) ?? {value: chosen, count: 0}];
      }
      const titleId = `summary-${group.name}`;
      const buttons = shown.map(({value, count}) => {
        const label = group.badge ? levelBadge(shownValue(value)) :
                                    el('bdi', {className: 'facet-value', text: shownValue(value)});
        const button =
            el('button', {
              type: 'button',
              className: 'facet',
              'aria-pressed': String(chosen === value),
              'aria-label': `${group.title} ${shownValue(value)}: ${records(count)}`,
              'data-field': group.name,
            },
               [label, ' ', el('span', {className: 'facet-count', text: String(count)})]);
        button.addEventListener('click', () => this.toggle(group.name, value));
        this.buttons.set(button, [group.name, value]);
        return button;
      });
      const rest = values.length - shown.length;
      if (rest > 0) {
        buttons.push(el('span', {className: 'facet-more', text: `and ${rest} more`}));
      }
      if (values.length === 0)
        buttons.push(el('span', {className: 'facet-more', text: 'none yet'}));
      groups.push(el('div', {className: 'facet-group', role: 'group', 'aria-labelledby': titleId}, [
        el('span', {className: 'facet-title', id: titleId, text: group.title}),
        ...buttons,
      ]));
    }
    this.container.replaceChildren(...groups);
    if (focused) {
      for (const [button, [name, value]] of this.buttons) {
        if (name === focused[0] && value === focused[1]) button.focus({preventScroll: true});
      }
    }
  }
}
