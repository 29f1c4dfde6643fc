// The page: lists the records, and adds, edits and deletes them through the service, telling the
// person the outcome of each step in words, where the step was taken: beside the form, in the
// delete dialog, above the table.
import {addRecord, apiAddress, deleteRecord, editRecord, listRecords} from './api.js';
import {plural, showMessage as show} from './dom.js';
import {ExportPanel} from './export-panel.js';
import {FIELD_NAMES} from './fields.js';
import {RecordForm} from './form.js';
import {ImportPanel} from './import-panel.js';
import {levelsInUse} from './levels.js';
import {describeChange, describeListProblem, keyWords, unconfirmed} from './messages.js';
import {RecordSummary} from './summary.js';
import {RecordTable} from './table.js';

const address = apiAddress();
const byId = (id) => document.getElementById(id);

const formOutcome = byId('form-outcome');  // what the last add or edit came to
const listOutcome = byId('list-outcome');  // what a row's buttons came to
const listState = byId('list-state');      // why the list could not be read, when it could not
const count = byId('count');

// While the page waits for the service, further changes are ignored (buttons stay enabled so that
// the keyboard focus never drops off them). body[data-busy] shows the waiting, and
// body[data-settled] counts the rounds with the service that have ended so far.
let busy = false;
let settled = 0;
let records = [];    // the list as last read
const waiting = [];  // rounds that wait for the one under way to end
function setBusy(value) {
  busy = value;
  document.body.dataset.busy = String(value);
  byId('records').setAttribute('aria-busy', String(value));
  if (!value) {
    document.body.dataset.settled = String(++settled);
    for (const resume of waiting.splice(0)) resume();
  }
}

// Shows words in a region and brings it into view, moving the page no more than needed.
function tell(region, words) {
  show(region, words);
  region.scrollIntoView({block: 'nearest'});
}

const sameKey = (a, b) => ['basic_tool_type', 'basic_tool_id', 'platform_name', 'user_name'].every(
    (name) => a[name] === b[name]);
const sameRecord = (a, b) => FIELD_NAMES.every((name) => a[name] === b[name]);
const sharing = (list, record) => list.filter((r) => sameKey(r, record)).length;

const table = new RecordTable(byId('records'), byId('records-scroll'), {
  onEdit: (record) => form.startEdit(record, sharing(records, record)),
  onDelete: (record) => removeWithConfirmation(record),
  onCopy: (ok) => tell(listOutcome, {
    ok,
    text: ok ? 'Password copied to the clipboard.' : 'The password could not be copied.',
  }),
  onRender: (shown, total) => {
    count.textContent = shown === total ? `(${total})` : `(${shown} of ${total} shown)`;
  },
});

const summary = new RecordSummary(byId('summary'), (filters) => table.setExactFilters(filters));

// Marks the record added or changed in the table and scrolls the table (not the page) to it.
// Returns words to add to the outcome when the filter hides it.
function markInTable(values) {
  const found = records.find((r) => sameRecord(r, values));
  if (!found) return '';
  return table.reveal(found) ? '' : ' The filter hides it.';
}

const form = new RecordForm(
    byId('record-form'),
    async (values, original) => {
      if (busy) return;
      // A new key that records hold already: asked about first.
      if (!original || !sameKey(original, values)) {
        const doubled = sharing(records, values);
        if (doubled > 0 && !(await confirmDoubled(values, doubled, original !== null))) {
          show(
              formOutcome,
              {ok: true, text: `${original ? 'Not changed' : 'Not added'}: nothing was sent.`});
          form.submit.focus();
          return;
        }
      }
      const words = original ? await edit(original, values) : await add(values);
      if (words === undefined) return;  // another change is still under way
      let text = words.text;
      if (words.ok) {
        text += markInTable(values);
        form.reset({focus: false});
      }
      show(formOutcome, {ok: words.ok, text});
      if (words.ok && !original) {
        form.focusFirst();  // ready for the next one, the outcome just above
        formOutcome.scrollIntoView({block: 'nearest'});
      } else {
        formOutcome.focus();
      }
    },
    (reason) => show(formOutcome, {ok: false, text: reason}),
    byId('level-suggestions'),
);

function showRecords(list) {
  records = list;
  table.setRecords(list);
  summary.setRecords(list);
  form.setLevelSuggestions(levelsInUse(list).map((l) => l.value).filter((level) => level !== ''));
}

async function refresh() {
  const result = await listRecords(address);
  if (result.ok) {
    listState.hidden = true;
    listState.textContent = '';
    showRecords(result.records);
  } else {
    show(listState, describeListProblem(result.problem, address));
    records = [];
    table.setUnavailable();
    summary.setRecords([]);
  }
  return result;
}

// Reads the list again as a round of its own, after the one under way if there is one. Resolves
// to the records, or null when the list could not be read.
async function reread() {
  while (busy) await new Promise((resume) => waiting.push(resume));
  setBusy(true);
  try {
    const result = await refresh();
    return result.ok ? result.records : null;
  } finally {
    setBusy(false);
  }
}

new ExportPanel({reread, shown: () => table.visible()});
new ImportPanel({address, reread});

// One round with the service: run(), then the list read again whatever came of it. Resolves to
// what run() resolves to, or undefined when another round is under way.
async function round(run) {
  if (busy) return undefined;
  setBusy(true);
  try {
    return await run();
  } finally {
    setBusy(false);
  }
}

function add(values) {
  return round(async () => {
    const words = describeChange('add', await addRecord(address, values), address);
    await refresh();
    return words;
  });
}

// The service answers a change of records that are not there as it answers one that is done: the
// list is read before and after, and the page says what really happened.
function edit(original, values) {
  return round(async () => {
    const before = await refresh();
    if (before.ok && sharing(before.records, original) === 0) {
      return {ok: false, text: unconfirmed('edit', 'gone')};
    }
    if (before.ok && sameRecord(original, values)) {
      return {ok: false, text: 'Not changed: every field holds what is stored; nothing was sent.'};
    }
    const words = describeChange('edit', await editRecord(address, original, values), address);
    const after = await refresh();
    if (words.ok && after.ok && !after.records.some((r) => sameRecord(r, values)) &&
        after.records.some((r) => sameRecord(r, original))) {
      return {ok: false, text: unconfirmed('edit', 'unchanged', words.message)};
    }
    return words;
  });
}

function remove(record) {
  return round(async () => {
    const before = await refresh();
    if (before.ok && sharing(before.records, record) === 0) {
      return {ok: false, text: unconfirmed('delete', 'gone')};
    }
    const words = describeChange('delete', await deleteRecord(address, record), address);
    const after = await refresh();
    const left = after.ok ? sharing(after.records, record) : 0;
    if (words.ok && left > 0) {
      return {ok: false, text: unconfirmed('delete', 'still', words.message, left)};
    }
    if (words.ok && before.ok) {
      const gone = sharing(before.records, record);
      return {
        ok: true,
        text: `${gone > 1 ? `${gone} records` : 'Record'} deleted: ${
            words.text.replace(/^Record deleted: /, '')}`
      };
    }
    return words;
  });
}

// A modal question; resolves to true when its yes button was pressed. The no button has the
// focus; Escape is no.
// With keepOpen the dialog stays open after yes, to tell what came of it.
function ask(dialog, yes, no, {keepOpen = false} = {}) {
  return new Promise((resolve) => {
    const answer = (value) => {
      yes.removeEventListener('click', onYes);
      no.removeEventListener('click', onNo);
      dialog.removeEventListener('close', onClose);
      if (dialog.open && !(value && keepOpen)) dialog.close();
      resolve(value);
    };
    const onYes = () => answer(true);
    const onNo = () => answer(false);
    const onClose = () => answer(false);
    yes.addEventListener('click', onYes);
    no.addEventListener('click', onNo);
    dialog.addEventListener('close', onClose);
    dialog.showModal();
    no.focus();
  });
}

// editing: the key is an edited record's new one, not an added record's.
function confirmDoubled(values, doubled, editing) {
  byId('add-title').textContent = editing ? 'Save a record with a key already in use?' :
                                            'Add a record with a key already in use?';
  byId('add-text').textContent = `${doubled === 1 ? 'A record' : `${doubled} records`} with ${
      keyWords(values)} ${doubled === 1 ? 'is' : 'are'} already in the register. ${
      editing ? 'Saved' : 'Added'}, this one shares the key: editing or deleting any of the ${
      doubled + 1} records then acts on all of them.`;
  byId('add-yes').textContent = editing ? 'Save anyway' : 'Add anyway';
  byId('add-no').textContent = editing ? 'Don\'t save' : 'Don\'t add';
  return ask(byId('confirm-add'), byId('add-yes'), byId('add-no'));
}

// Asks, deletes, and tells the outcome in the dialog itself; the focus then goes to the row that
// took the deleted one's place.
async function removeWithConfirmation(record) {
  if (busy) return;
  const dialog = byId('confirm-delete');
  const yes = byId('confirm-yes');
  const no = byId('confirm-no');
  const done = byId('confirm-done');
  const outcome = byId('confirm-outcome');
  const n = sharing(records, record);
  const where = table.indexOf(record);
  byId('confirm-title').textContent = n > 1 ? `Delete ${n} records?` : 'Delete record?';
  byId('confirm-text').textContent = n > 1 ?
      `${n} records share the key ${keyWords(record)}: all ${n} will be deleted.` :
      `Delete every record with ${keyWords(record)}?`;
  yes.textContent = n > 1 ? `Delete ${n} records` : 'Delete';
  for (const button of [yes, no]) button.hidden = false;
  done.hidden = true;
  outcome.hidden = true;
  listOutcome.hidden = true;
  if (!(await ask(dialog, yes, no, {keepOpen: true}))) {
    tell(listOutcome, {ok: true, text: 'Nothing deleted.'});
    table.rowOf(record)?.querySelector('button.danger')?.focus();
    return;
  }
  yes.hidden = true;
  no.hidden = true;
  show(outcome, {ok: true, text: 'Deleting\u2026'});
  outcome.focus();
  const words = await remove(record);
  if (words === undefined) {
    dialog.close();
    return;
  }
  show(outcome, words);
  done.hidden = false;
  done.focus();
  if (dialog.open) {
    await new Promise((resolve) => dialog.addEventListener('close', resolve, {once: true}));
  }
  const next = where === -1 ? null : table.recordNear(where);
  const row = next && (table.reveal(next) ?? null);
  if (row)
    row.querySelector('button.danger')?.focus();
  else
    byId('records-scroll').focus();
  table.marked = null;
}

byId('confirm-done').addEventListener('click', () => byId('confirm-delete').close());
// While the deletion is under way the dialog stays, so that its outcome has a place.
byId('confirm-delete').addEventListener('cancel', (event) => {
  if (busy) event.preventDefault();
});
byId('filter').addEventListener('input', (event) => table.setFilter(event.target.value));
byId('add-link').addEventListener('click', (event) => {
  event.preventDefault();
  if (form.isEditing()) form.reset({focus: false});
  form.focusFirst();
});
byId('refresh').addEventListener('click', async () => {
  if (busy) return;
  setBusy(true);
  try {
    const result = await refresh();
    if (result.ok) {
      show(listOutcome, {ok: true, text: `List read: ${plural(result.records.length, 'record')}.`});
    }
  } finally {
    setBusy(false);
  }
});

// A fault of the page itself still shows, instead of failing silently.
window.addEventListener(
    'unhandledrejection',
    () => show(
        listState, {ok: false, text: 'Something went wrong in the page. Reload it and try again.'}),
);

byId('service-address').textContent = address;
setBusy(true);
refresh().finally(() => setBusy(false));
