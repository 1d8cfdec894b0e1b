// Checks the shell end to end without the real interface: one command through the bridge and one
// event listener.
const bridge = window.kelvorBridge;
const commandAnswer = document.getElementById('command-answer');
const eventAnswer = document.getElementById('event-answer');

bridge.listen('navigate', ({ payload }) => {
  eventAnswer.textContent = JSON.stringify(payload);
});

bridge.invoke('default_tool_directory').then(
  (value) => {
    commandAnswer.textContent = JSON.stringify(value);
  },
  (message) => {
    commandAnswer.textContent = message;
    commandAnswer.classList.add('failed');
  },
);
