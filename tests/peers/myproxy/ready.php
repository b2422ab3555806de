<?php
// Stand-in for the local proxy's ready page: answers "OK" (or QB_PROXY_READY) and notes each call in
// QB_PROXY_LOG.
$log = getenv('QB_PROXY_LOG');
if ($log) file_put_contents($log, "ready " . getmypid() . "\n", FILE_APPEND | LOCK_EX);
$answer = getenv('QB_PROXY_READY');
echo ($answer === false || $answer === '') ? 'OK' : $answer;
