'use strict';
// Node's own http module with the same small fixed answer, as a reference for the engine's server.
const http = require('http');

const server = http.createServer((request, response) => {
  response.writeHead(200, { 'Content-Type': 'text/plain' });
  response.end('ok');
});
server.listen(0, '127.0.0.1', () => console.log(server.address().port));
