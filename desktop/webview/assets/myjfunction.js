/* The record edit page: Add and Del for repeatable elements, and before the save each input is named with
   its property path (element names from level 1 down, a repetition numbered .1, .2 ... within its run). */
(function () {
  function rowsOf() { return Array.prototype.slice.call(document.querySelectorAll('tbody tr[data-level]')); }
  function level(row) { return parseInt(row.getAttribute('data-level'), 10) || 0; }
  function nameOf(row) {
    var cell = row.querySelector('td.sm');
    return cell && cell.firstChild && cell.firstChild.nodeType === 3 ? cell.firstChild.nodeValue.trim() : '';
  }
  /* The row and every row below it: the element with its children. */
  function group(row) {
    var all = rowsOf(), at = all.indexOf(row), out = [row];
    for (var i = at + 1; i < all.length && level(all[i]) > level(row); i++) out.push(all[i]);
    return out;
  }
  /* The rows at the same level with the same name next to it (same parent). */
  function runOf(row) {
    var all = rowsOf(), lv = level(row), name = nameOf(row), run = [];
    var at = all.indexOf(row), start = at;
    for (var i = at - 1; i >= 0 && level(all[i]) >= lv; i--) if (level(all[i]) === lv) {
      if (nameOf(all[i]) !== name) break;
      start = i;
    }
    for (var j = start; j < all.length && level(all[j]) >= lv; j++) if (level(all[j]) === lv) {
      if (nameOf(all[j]) !== name) break;
      run.push(all[j]);
    }
    return run;
  }
  function addRepetition(row) {
    var rows = group(row), last = rows[rows.length - 1];
    var copies = rows.map(function (r) { return r.cloneNode(true); });
    copies.forEach(function (c) {
      Array.prototype.forEach.call(c.getElementsByTagName('input'), function (i) { i.value = ''; i.removeAttribute('value'); });
    });
    var after = last.nextSibling;
    copies.forEach(function (c) { last.parentNode.insertBefore(c, after); });
    var first = copies[0].querySelector('input');
    if (first) first.focus();
  }
  function deleteRepetition(row) {
    var rows = group(row);
    if (runOf(row).length > 1) rows.forEach(function (r) { r.parentNode.removeChild(r); });
    else rows.forEach(function (r) {
      Array.prototype.forEach.call(r.getElementsByTagName('input'), function (i) { i.value = ''; });
    });
  }
  window.nameInputs = function () {
    var all = rowsOf(), seg = [], lastName = [], count = [];
    var info = all.map(function (r) { return {row: r, level: level(r), name: nameOf(r), count: 1}; });
    info.forEach(function (it) {
      for (var l = it.level + 1; l < lastName.length; l++) { lastName[l] = undefined; count[l] = 0; }
      if (lastName[it.level] === it.name && it.name !== '') count[it.level]++; else count[it.level] = 1;
      lastName[it.level] = it.name;
      it.count = count[it.level];
    });
    info.forEach(function (it, k) {
      var suffix = it.count > 1 ? '.' + it.count : '';
      if (it.count === 1) {
        for (var n = k + 1; n < info.length && info[n].level >= it.level; n++) if (info[n].level === it.level) {
          if (info[n].name === it.name && it.name !== '') suffix = '.1';
          break;
        }
      }
      seg[it.level] = it.name + suffix;
      seg.length = it.level + 1;
      var input = it.row.querySelector('td.usri input');
      if (input) input.name = it.level > 0 ? seg.slice(1).join('/') : '';
    });
  };
  document.addEventListener('click', function (e) {
    var button = e.target.closest ? e.target.closest('button') : null;
    if (!button) return;
    var row = button.closest('tr');
    if (button.classList.contains('b-add')) addRepetition(row);
    else if (button.classList.contains('b-del')) deleteRepetition(row);
    else if (button.classList.contains('b-save')) { window.nameInputs(); window.location.href = 'save.htm'; }
    else if (button.classList.contains('b-can')) window.location.href = 'close.htm';
  });
})();
