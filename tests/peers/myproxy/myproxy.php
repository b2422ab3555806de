<?php
// Stand-in for the local proxy script: forwards nothing; it reads its settings file and says what it read.
$ini = parse_ini_file(__DIR__ . '/myproxy.ini', true);
header('Content-Type: text/plain');
echo 'proxy ', isset($ini['Curl']) ? 'configured' : 'unconfigured', "\n";
