<?php
// The @WORKLOAD@ request in PHP under PHP-FPM: the same response as the
// package's program, from the same form, page template and kind of counter
// as the CGI.pm program's.
$now = time();
$format = 'l, d-M-y H:i:s';
header('Expires: ' . gmdate($format, $now + 3600) . ' GMT');
header('Date: ' . gmdate($format, $now) . ' GMT');
header('Server: ' . ($_SERVER['SERVER_SOFTWARE'] ?? '<Info not available>'));
header('Content-Type: text/html');
header('MIME-Version: 1.0');

// The form's fields by upper-cased name, repeated names joined by line
// feeds: PHP's own $_POST keeps only the last of a repeated name.
$var = ['TITLE' => 'Thank you for your answers'];
foreach (explode('&', file_get_contents('php://input')) as $pair) {
  if ($pair === '') continue;
  $eq = strpos($pair, '=');
  $name = 'VOQ.' . strtoupper(urldecode($eq === false ? $pair : substr($pair, 0, $eq)));
  $value = $eq === false ? '' : urldecode(substr($pair, $eq + 1));
  $var[$name] = isset($var[$name]) ? $var[$name] . "\n" . $value : $value;
}

// The hit counter: a number in a file of its own, under a lock. The number
// only grows, so the new one covers the old one whole, and the file is
// rewritten in place: on ext4 a truncate to zero of a file just written
// waits for its data to reach the disk (2 to 3 ms here), which would make
// the anchor the file system's and not PHP's.
$counts = fopen($_SERVER['VOQ_DRIVE'] . '/hits.php', 'c+') or exit('hits.php: cannot open');
flock($counts, LOCK_EX) or exit('hits.php: cannot lock');
$hits = (int) stream_get_contents($counts) + 1;
rewind($counts);
fwrite($counts, "$hits\n");
fclose($counts);
$var['HITS'] = $hits;

$page = file_get_contents($_SERVER['DOCUMENT_ROOT'] . '/@PAGE@.HTML');
echo preg_replace_callback('/<&([^>\n]*)>/', function ($m) use ($var) {
  $name = strtoupper($m[1]);
  return $var[$name] ?? '&lt;&amp;' . $name . '&gt;';
}, $page);
