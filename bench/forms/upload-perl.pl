#!/usr/bin/perl
# A 1 MB file upload with a title: the file stored, its size printed.
use strict;
use warnings;
use CGI;
$CGI::POST_MAX = 4_000_000;
my $q = CGI->new;
my $file = $q->upload('photo');
print $q->header(-type => 'text/plain', -charset => ''), 'title ', $q->param('title'), "\n",
  'file ', $q->param('photo'), ' ', -s $file, "\n";
