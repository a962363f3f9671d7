"""A scheduler plugin that stops a job at one step: when a task whose key starts with a
given prefix makes a given transition, the scheduler writes a file `held` and waits, doing
nothing else, until a file `release` exists. A test thus knows exactly how far the job got
when it signals the client."""

import os
import time

from distributed.diagnostics.plugin import SchedulerPlugin

NAME = "krd418-hold"
HOLD_SECONDS = 120  # a scheduler never released (a failed test) goes on after this


class Hold(SchedulerPlugin):
    name = NAME

    def __init__(self):
        self.rule = None

    def transition(self, key, start, finish, *args, **kwargs):
        rule = self.rule
        if rule is None:
            return
        prefix, state, folder = rule
        if not str(key).startswith(prefix) or finish != state:
            return
        self.rule = None  # once
        with open(os.path.join(folder, "held"), "w") as file:
            file.write("%s %s -> %s\n" % (key, start, finish))
        deadline = time.monotonic() + HOLD_SECONDS
        while not os.path.exists(os.path.join(folder, "release")):
            if time.monotonic() > deadline:
                break
            time.sleep(0.01)


def set_rule(rule, dask_scheduler=None):
    dask_scheduler.plugins[NAME].rule = rule


def install(client):
    """Installs the plugin on the client's scheduler (once; later calls do nothing)."""
    if not client.run_on_scheduler(lambda dask_scheduler: NAME in dask_scheduler.plugins):
        client.register_scheduler_plugin(Hold())


def hold(client, prefix, state, folder):
    """The next transition of a task `prefix`... to `state` stops the scheduler."""
    for name in ("held", "release"):
        if os.path.exists(os.path.join(folder, name)):
            os.unlink(os.path.join(folder, name))
    client.run_on_scheduler(set_rule, (prefix, state, folder))


def clear(client):
    client.run_on_scheduler(set_rule, None)
