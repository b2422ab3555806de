/* The program's page functions: the pick list, and a small stand-in for the few jQuery calls the pages make
   when no jQuery lies beside the program. The program acts on navigations to go.php, menu.htm, close.htm and
   save.htm; everything else here only shapes the page. */
(function () {
  if (window.jQuery) return;
  function ready(fn) {
    if (document.readyState !== 'loading') fn(); else document.addEventListener('DOMContentLoaded', fn);
  }
  function digitsMask(input, pattern) {
    function apply() {
      var digits = input.value.replace(/\D/g, ''), out = '', d = 0;
      for (var i = 0; i < pattern.length && d < digits.length; i++) {
        if (pattern.charAt(i) === '0') out += digits.charAt(d++); else out += pattern.charAt(i);
      }
      if (out !== input.value) input.value = out;
    }
    input.addEventListener('input', apply);
  }
  function wrap(nodes) {
    return {
      ready: function (fn) { ready(fn); return this; },
      foundation: function () { return this; },
      mask: function (pattern) { nodes.forEach(function (n) { digitsMask(n, pattern); }); return this; }
    };
  }
  window.$ = function (arg) {
    if (typeof arg === 'function') { ready(arg); return wrap([]); }
    if (typeof arg === 'string') return wrap(Array.prototype.slice.call(document.querySelectorAll(arg)));
    return wrap([arg]);
  };
})();

/* The address that hands a chosen value to the program. */
function chooseValue(text) { window.location.href = 'go.php?val=' + encodeURIComponent(text); }

/* The pick list: a click marks a row, a double click or Enter chooses it, arrows move, Esc closes. */
function prepDropDown() {
  var rows = Array.prototype.slice.call(document.querySelectorAll('tbody tr'));
  function mark(row) {
    rows.forEach(function (r) { r.classList.remove('selected'); });
    if (row) { row.classList.add('selected'); row.scrollIntoView({block: 'nearest'}); }
  }
  function choose(row) {
    var cells = row.getElementsByTagName('td');
    var key = cells.length > 0 ? cells[0].textContent : '';
    var desc = cells.length > 1 ? cells[1].textContent : '';
    chooseValue(desc === '' ? key : key + ' ' + desc);
  }
  rows.forEach(function (row) {
    row.addEventListener('click', function () { mark(row); });
    row.addEventListener('dblclick', function () { choose(row); });
  });
  var current = document.querySelector('tbody tr.selected');
  if (current) current.scrollIntoView({block: 'center'});
  document.addEventListener('keydown', function (e) {
    var at = rows.indexOf(document.querySelector('tbody tr.selected'));
    if (e.key === 'ArrowDown' && at + 1 < rows.length) { mark(rows[at + 1]); e.preventDefault(); }
    else if (e.key === 'ArrowUp' && at > 0) { mark(rows[at - 1]); e.preventDefault(); }
    else if (e.key === 'Enter' && at >= 0) { choose(rows[at]); }
    else if (e.key === 'Escape') { window.location.href = 'close.htm'; }
  });
}
