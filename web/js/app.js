// The page: lists the records, and adds, edits and deletes them through the service, telling the
// person the outcome of each step in words.
import {addRecord, apiAddress, deleteRecord, editRecord, listRecords} from './api.js';
import {showMessage as show} from './dom.js';
import {ExportPanel} from './export-panel.js';
import {RecordForm} from './form.js';
import {ImportPanel} from './import-panel.js';
import {levelsInUse} from './levels.js';
import {describeChange, describeListProblem} from './messages.js';
import {RecordSummary} from './summary.js';
import {RecordTable} from './table.js';

const address = apiAddress();
const byId = (id) => document.getElementById(id);

const outcome = byId('outcome');       // what the last change came to
const listState = byId('list-state');  // why the list could not be read, when it could not
const count = byId('count');
const dialog = byId('confirm-delete');

// While the page waits for the service, further changes are ignored (buttons stay enabled so that
// the keyboard focus never drops off them). body[data-busy] shows the waiting, and
// body[data-settled] counts the rounds with the service that have ended so far.
let busy = false;
let settled = 0;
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


const table = new RecordTable(byId('records'), {
  onEdit: (record) => form.startEdit(record),
  onDelete: (record) => removeWithConfirmation(record),
  onCopy: (ok) => show(outcome, {
    ok,
    text: ok ? 'Password copied to the clipboard.' : 'The password could not be copied.',
  }),
  onRender: (shown, total) => {
    count.textContent = shown === total ? `(${total})` : `(${shown} of ${total} shown)`;
  },
});

const summary = new RecordSummary(byId('summary'), (filters) => table.setExactFilters(filters));

const form = new RecordForm(
    byId('record-form'),
    async (values, original) => {
      const ok = original ? await change('edit', () => editRecord(address, original, values)) :
                            await change('add', () => addRecord(address, values));
      if (ok === undefined) return;  // another change is still under way
      if (ok) form.reset({focus: false});
      if (ok && !original)
        form.focusFirst();  // ready for the next one
      else
        outcome.focus();
    },
    (reason) => show(outcome, {ok: false, text: reason}),
    byId('level-suggestions'),
);

function showRecords(records) {
  table.setRecords(records);
  summary.setRecords(records);
  form.setLevelSuggestions(
      levelsInUse(records).map((l) => l.value).filter((level) => level !== ''));
}

async function refresh() {
  const result = await listRecords(address);
  if (result.ok) {
    listState.hidden = true;
    listState.textContent = '';
    showRecords(result.records);
  } else {
    show(listState, describeListProblem(result.problem, address));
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

// Sends one change, says what came of it, and reads the list again whatever the outcome.
// Resolves to true on success, false on failure, undefined when another change is under way.
async function change(action, send) {
  if (busy) return undefined;
  setBusy(true);
  try {
    const words = describeChange(action, await send(), address);
    show(outcome, words);
    await refresh();
    return words.ok;
  } finally {
    setBusy(false);
  }
}

function confirmDelete(record) {
  byId('confirm-text').textContent =
      `Delete every record with tool type "${record.basic_tool_type}", tool id ` +
      `"${record.basic_tool_id}", platform "${record.platform_name}" and user name ` +
      `"${record.user_name}"?`;
  return new Promise((resolve) => {
    dialog.returnValue = '';
    dialog.addEventListener('close', () => resolve(dialog.returnValue === 'delete'), {
      once: true,
    });
    dialog.showModal();
    byId('confirm-no').focus();
  });
}

async function removeWithConfirmation(record) {
  if (busy) return;
  if (!(await confirmDelete(record))) {
    show(outcome, {ok: true, text: 'Nothing deleted.'});
    return;
  }
  // The row and its button are gone after the list is read again: the focus goes to the outcome.
  if ((await change('delete', () => deleteRecord(address, record))) !== undefined) outcome.focus();
}

byId('confirm-yes').addEventListener('click', () => dialog.close('delete'));
byId('confirm-no').addEventListener('click', () => dialog.close('cancel'));
byId('filter').addEventListener('input', (event) => table.setFilter(event.target.value));
byId('refresh').addEventListener('click', async () => {
  if (busy) return;
  setBusy(true);
  try {
    await refresh();
  } finally {
    setBusy(false);
  }
});

// A fault of the page itself still shows, instead of failing silently.
window.addEventListener(
    'unhandledrejection',
    () => show(
        outcome, {ok: false, text: 'Something went wrong in the page. Reload it and try again.'}),
);

byId('service-address').textContent = address;
setBusy(true);
refresh().finally(() => setBusy(false));
