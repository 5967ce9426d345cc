#!/usr/bin/perl
# The @WORKLOAD@ request in Perl with CGI::Fast: the CGI.pm program's work,
# unchanged, in a loop that serves one FastCGI request after another from
# the same process.
use strict;
use warnings;
use CGI::Fast;
use Fcntl qw(:flock O_RDWR O_CREAT);
use POSIX qw(strftime);

my $format = '%A, %d-%b-%y %H:%M:%S GMT';
POSIX::setlocale(POSIX::LC_TIME(), 'C');
while (my $q = CGI::Fast->new) {
  my $now = time;
  binmode STDOUT;
  print 'Expires: ', strftime($format, gmtime($now + 3600)), "\n",
        'Date: ', strftime($format, gmtime($now)), "\n",
        'Server: ', $ENV{SERVER_SOFTWARE} // '<Info not available>', "\n",
        "Content-Type: text/html\n",
        "MIME-Version: 1.0\n\n";

  # The form's fields by upper-cased name, repeated names joined by line feeds.
  my %var = (TITLE => 'Thank you for your answers');
  $var{'VOQ.' . uc $_} = join "\n", $q->multi_param($_) for $q->param;

  # The hit counter: a number in a file of its own, under a lock.
  sysopen my $counts, "$ENV{VOQ_DRIVE}/hits.perl", O_RDWR | O_CREAT or die "hits.perl: $!";
  flock $counts, LOCK_EX or die "hits.perl: $!";
  my $hits = <$counts> // 0;
  $hits = ($hits =~ /^(\d+)/ ? $1 : 0) + 1;
  seek $counts, 0, 0;
  truncate $counts, 0;
  print {$counts} "$hits\n";
  close $counts;
  $var{HITS} = $hits;

  open my $page, '<:raw', "$ENV{DOCUMENT_ROOT}/@PAGE@.HTML" or die "@PAGE@.HTML: $!";
  while (my $line = <$page>) {
    $line =~ s/<&([^>]*)>/exists $var{uc $1} ? $var{uc $1} : '&lt;&amp;' . uc($1) . '&gt;'/ge;
    print $line;
  }
  close $page;
}
