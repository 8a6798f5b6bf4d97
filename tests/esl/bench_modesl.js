// The comparison peer of bench_esl_events: the public Node.js ESL client "modesl" takes the
// same flood. Run by the benchmark, never by the build or CTest.
//   NODE_PATH=<dir with node_modules> node bench_modesl.js host port password count
// Prints "ready" once subscribed, then "done <CLOCK_MONOTONIC ns> <CPU µs since ready>" after
// the count-th event.
'use strict';
const esl = require('modesl');

const [host, port, password, countText] = process.argv.slice(2);
const count = parseInt(countText, 10);
let received = 0;
let cpuAtReady = null;

const connection = new esl.Connection(host, parseInt(port, 10), password, () => {
    connection.events('json', 'PRESENCE_IN', () => {
        cpuAtReady = process.cpuUsage();
        console.log('ready');
    });
});
connection.on('esl::event::PRESENCE_IN::**', () => {
    if (++received === count) {
        const cpu = process.cpuUsage(cpuAtReady);
        console.log('done ' + process.hrtime.bigint().toString() + ' ' + (cpu.user + cpu.system));
        process.exit(0);
    }
});
connection.on('error', (error) => {
    console.error('modesl: ' + error);
    process.exit(1);
});
