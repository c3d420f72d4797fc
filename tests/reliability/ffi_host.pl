# SPDX-FileCopyrightText: 2026 The Zintra developers
# SPDX-License-Identifier: MIT
# ffi_host.pl: a Perl program that calls libzintra.so through FFI::Platypus, with a SIGALRM
# handler that a timer runs every millisecond, as Perl programs with alarms and watchdogs do.
# Perl's own handler finds the interpreter through the thread it runs on, and on a thread
# that Perl does not know it crashes the process.
#
#   perl ffi_host.pl LIBRARY SERVER JOBS
#     starts JOBS background sends, waits until zintra.txt in the working directory shows
#     that every one said goodbye, prints "host: N alarms, JOBS jobs said goodbye" and exits
#     0; exits 2 when a send does not start, 124 when the jobs do not finish within a minute.
use strict;
use warnings;
use FFI::Platypus 2.00;
use Time::HiRes qw(ualarm usleep);

use constant WAIT_LIMIT_S => 60;

my ($library, $server, $jobs) = @ARGV;
die "usage: perl ffi_host.pl LIBRARY SERVER JOBS\n" unless defined $jobs;

my $ffi = FFI::Platypus->new(api => 2, lib => $library);
my $send_email = $ffi->function(
    send_email => [('string') x 7, 'int'] => 'int');

my $alarms = 0;
$SIG{ALRM} = sub { $alarms++ };
ualarm(1000, 1000);

for (1 .. $jobs) {
    my $result = $send_email->call($server, 'sender@example.org', 'recipient@example.org',
                                   'Greetings', 'Hello', undef, undef, 1);
    exit 2 if $result != 0;
}

my $said = 0;
my $give_up = time + WAIT_LIMIT_S;
while ($said < $jobs) {
    exit 124 if time > $give_up;
    usleep(1000);
    open(my $log, '<', 'zintra.txt') or next;
    my $trace = do { local $/; <$log> };
    $said = () = $trace =~ /^Saying goodbye$/mg;
}
ualarm(0);
print "host: $alarms alarms, $said jobs said goodbye\n";
exit 0;
