<?php
// Stand-in for the local proxy script: forwards nothing; it reads its settings file (named by the configuration
// value myproxy.ini) and says what it read.
$path = get_cfg_var('myproxy.ini');
$ini = parse_ini_file($path ? $path : __DIR__ . '/myproxy.ini', true);
header('Content-Type: text/plain');
echo 'proxy ', isset($ini['Curl']) ? 'configured' : 'unconfigured', "\n";
